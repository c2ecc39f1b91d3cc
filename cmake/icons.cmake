# The program's image has one source, data/icons/<id>.svg; every PNG of it
# (the icon theme's sizes, the copy embedded in the program) is rendered from
# it at build time with librsvg's rsvg-convert.
include_guard(GLOBAL)
find_program(KR_RSVG_CONVERT rsvg-convert)
if(NOT KR_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert not found: install librsvg2-bin (scripts/install-deps does)")
endif()

# kr_render_icon(<png file> <size>): a build rule for the image at size×size.
function(kr_render_icon png size)
  set(svg ${PROJECT_SOURCE_DIR}/data/icons/${KR_APP_ID}.svg)
  get_filename_component(dir ${png} DIRECTORY)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${KR_RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
            --output=${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
endfunction()
