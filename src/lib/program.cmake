# the executable klivora-rizarozud (main.cpp, tray) is defined here
