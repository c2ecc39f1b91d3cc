#pragma once

// Test fixture: runs tests/fake_service/fake_service.py as a child process
// and talks to its control endpoint. Header-only; link the CMake target
// kr_fake_service, which supplies the interpreter and script paths.
//
//   kr::testing::FakeService service;  // primary + fallback
//   service.set_scenario({{"servers", {{"primary", {{"default", {{"status", 500}}}}}}}});
//   ... client with service.primary(), service.fallback(), service.ca_file() ...
//   auto seen = service.requests("primary");

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef KR_FAKE_SERVICE_SCRIPT
#error "link the kr_fake_service target"
#endif

extern char** environ;

namespace kr::testing {

class FakeService {
 public:
  // names: the HTTPS listeners ("primary", "fallback" by default); scenario:
  // applied before the first request (see tests/fake_service/README.md).
  // Throws std::runtime_error when the service does not come up.
  explicit FakeService(std::vector<std::string> names = {"primary", "fallback"},
                       const nlohmann::json& scenario = nlohmann::json::object()) {
    start(names);
    if (!scenario.empty()) set_scenario(scenario);
  }

  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  ~FakeService() { stop(); }

  const std::string& ca_file() const { return ca_file_; }
  const std::string& control() const { return control_; }
  pid_t pid() const { return pid_; }
  std::string url(const std::string& name) const { return ready_.at("servers").at(name); }
  std::string primary() const { return url("primary"); }
  std::string fallback() const { return url("fallback"); }

  // Replaces the whole scenario and restarts every step queue and counter.
  void set_scenario(const nlohmann::json& scenario) {
    const auto [status, body] = call("POST", "/scenario", scenario.dump());
    if (status != 200) throw std::runtime_error("fake service rejected the scenario: " + body);
  }

  // Everything recorded so far, in arrival order: HTTP requests (server, path,
  // raw_query, query, headers) and connection events (server, event).
  nlohmann::json records() const {
    const auto [status, body] = call("GET", "/requests", {});
    if (status != 200) throw std::runtime_error("fake service: no records");
    return nlohmann::json::parse(body);
  }

  // Only the HTTP requests, optionally of one server.
  nlohmann::json requests(std::string_view server = {}) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& record : records()) {
      if (!record.contains("path")) continue;
      if (!server.empty() && record.at("server") != server) continue;
      out.push_back(record);
    }
    return out;
  }

  void clear_requests() { call("DELETE", "/requests", {}); }

  // The value of a request header (case-insensitive name), or nullopt.
  static std::optional<std::string> header(const nlohmann::json& request, std::string_view name) {
    for (const auto& pair : request.at("headers")) {
      const std::string key = pair.at(0);
      if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
        return pair.at(1).get<std::string>();
      }
    }
    return std::nullopt;
  }

 private:
  struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
      reset();
      fd = std::exchange(other.fd, -1);
      return *this;
    }
    ~Fd() { reset(); }
    void reset() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  };

  static std::pair<Fd, Fd> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    return {Fd(fds[0]), Fd(fds[1])};
  }

  void start(const std::vector<std::string>& names) {
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
    auto [stdin_read, stdin_write] = make_pipe();
    auto [stdout_read, stdout_write] = make_pipe();
    // The fixture owns the certificate folder, so it goes even when the
    // service itself is killed hard (a PID namespace torn down, SIGKILL).
    std::string dir_template =
        (std::filesystem::temp_directory_path() / "fake-restarter-XXXXXX").string();
    if (::mkdtemp(dir_template.data()) == nullptr) {
      throw std::runtime_error("fake service: mkdtemp failed");
    }
    cert_dir_ = dir_template;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdin_read.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stdout_write.fd, STDOUT_FILENO);
    std::vector<std::string> args = {
        KR_FAKE_SERVICE_PYTHON, KR_FAKE_SERVICE_SCRIPT, "--names", joined, "--cert-dir", cert_dir_};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      stop();
      throw std::runtime_error(std::string("cannot start the fake service: ") + strerror(rc));
    }
    // Only the child keeps its ends: an early exit then shows as end of file.
    stdin_read.reset();
    stdout_write.reset();
    stdin_ = std::move(stdin_write);
    stdout_ = std::move(stdout_read);

    try {
      ready_ = nlohmann::json::parse(read_ready_line());
      ca_file_ = ready_.at("ca_file");
      control_ = ready_.at("control");
    } catch (...) {
      stop();
      throw;
    }
  }

  std::string read_ready_line() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("fake service: no ready line in time");
      pollfd pfd{stdout_.fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(stdout_.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("fake service ended before it was ready");
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
  }

  void stop() noexcept {
    stdin_.reset();  // the service ends when its stdin closes
    if (pid_ > 0) end_child();
    stdout_.reset();
    if (!cert_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(cert_dir_, ignored);
      cert_dir_.clear();
    }
  }

  void end_child() noexcept {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  struct CurlDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
  };
  struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
  };

  static std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  }

  // Plain HTTP on loopback; proxies from the environment are never used.
  std::pair<long, std::string> call(const char* method, const std::string& path,
                                    const std::string& body) const {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw std::runtime_error("curl_easy_init failed");
    CURL* h = handle.get();
    const std::string address = control_ + path;
    std::string answer;
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10'000L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (std::string_view(method) == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
      throw std::runtime_error(std::string("fake service control: ") + curl_easy_strerror(rc));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return {status, answer};
  }

  pid_t pid_ = -1;
  std::string cert_dir_;
  Fd stdin_;
  Fd stdout_;
  nlohmann::json ready_;
  std::string ca_file_;
  std::string control_;
};

}  // namespace kr::testing
