#include "wsl_path.hpp"

#include "text/text.hpp"

namespace velmora::desktop {

namespace {

// The login shell supplies HOME; the rest of the path arrives as the shell's first
// positional parameter, so nothing in it is ever read as shell syntax.
constexpr std::string_view kHomeScriptStart = "wslpath ";
constexpr std::string_view kHomeScriptEnd = " \"$HOME$1\"";
// The shell's own name ($0) in the home-relative form.
constexpr std::string_view kShellName = "velmora-wslpath";

}  // namespace

std::vector<std::string> wsl_path_arguments(const std::string& path,
                                            std::optional<WslPathMode> mode) {
  std::string flag = mode == WslPathMode::Windows ? "-w" : "-u";
  if (!path.empty() && path.front() == '~') {
    std::string script = std::string(kHomeScriptStart) + flag + std::string(kHomeScriptEnd);
    return {"wsl", "-e", "sh", "-lc", script, std::string(kShellName), path.substr(1)};
  }
  return {"wsl", "-e", "wslpath", flag, path};
}

fw::Result<std::string> wsl_path(const std::string& path, std::optional<WslPathMode> mode,
                                 os::ProgramLauncher& launcher) {
  auto output = launcher.run({wsl_path_arguments(path, mode)});
  if (!output) return fw::fail("Failed to run wslpath: " + output.error().message);
  if (output->exit_code != 0) {
    std::string message(text::trim_white_space(text::utf8_lossy(output->err)));
    if (message.empty()) return fw::fail("wslpath failed");
    return fw::fail(std::move(message));
  }
  return std::string(text::trim_white_space(text::utf8_lossy(output->out)));
}

}  // namespace velmora::desktop
