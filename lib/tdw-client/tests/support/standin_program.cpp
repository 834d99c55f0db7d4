#include "support/standin_program.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tdw/api/http.hpp"

namespace tdw::test {
namespace {

constexpr const char* program = TDW_STANDIN_PLATFORM_PROGRAM;

}  // namespace

StandInProgram::StandInProgram(const std::filesystem::path& seed_file) {
  int out[2];
  if (::pipe(out) != 0) return;
  pid_ = ::fork();
  // If execl fails, _exit leaves without running exit handlers inherited from the test process,
  // and the parent's read loop ends at end of file.
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::string seed_arg = seed_file.string();
    ::execl(program, program, "--port", "0", "--control", "--seed", seed_arg.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The program prints its URL on one line once it accepts requests.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') url_ += c;
  ::close(out[0]);
}

StandInProgram::~StandInProgram() {
  // Needed because kill() with 0 or -1 would signal a whole group of processes instead of one
  // child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// A client that cannot be created, a failed request and a status outside 200 to 299 all give
// nullopt.
std::optional<std::string> StandInProgram::control(std::string_view method, std::string_view path,
                                                   std::string_view body) const {
  auto http = api::HttpClient::create("standin-control", std::chrono::seconds(30));
  if (!http) return std::nullopt;
  api::HttpRequest request;
  request.method = std::string(method);
  request.url = url_ + "/__control/" + std::string(path);
  if (!body.empty()) {
    request.headers = {{"content-type", "application/json"}};
    request.body = std::string(body);
  } else if (method == "POST" || method == "PUT") {
    request.body = std::string();
  }
  request.max_body = 64 * 1024 * 1024;
  auto answer = (*http)->perform(request);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  return std::move(answer->body);
}

}  // namespace tdw::test
