#include "program/CommandLine.h"

namespace quorvelle {

namespace {

struct Option {
  std::string_view name;
  CommandLine::Action action;
};

constexpr Option kOptions[] = {
    {"--translate", CommandLine::Action::translate}, {"--refine", CommandLine::Action::refine},
    {"--help", CommandLine::Action::help},           {"-h", CommandLine::Action::help},
    {"--version", CommandLine::Action::version},     {"--login", CommandLine::Action::login},
};

CommandLine failed(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::error;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string_view>& arguments) {
  CommandLine line;
  for (const std::string_view argument : arguments) {
    const Option* found = nullptr;
    for (const Option& option : kOptions) {
      if (option.name == argument) found = &option;
    }
    if (found == nullptr) {
      if (!argument.empty() && argument.front() == '-') {
        return failed("unknown option \"" + std::string(argument) + "\"");
      }
      return failed("unexpected argument \"" + std::string(argument) + "\"");
    }
    // --help and --version win over anything else given with them, as in most programs.
    if (found->action == Action::help || found->action == Action::version) {
      if (line.action != Action::help) line.action = found->action;
      continue;
    }
    if (line.action == Action::help || line.action == Action::version) continue;
    if (line.action != Action::start && line.action != found->action) {
      return failed(std::string(line.action == Action::login || found->action == Action::login
                                    ? "--login cannot be given with --translate or --refine"
                                    : "--translate and --refine cannot be given together"));
    }
    line.action = found->action;
  }
  return line;
}

CommandLine CommandLine::parse(int argc, char** argv) {
  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return parse(arguments);
}

std::string CommandLine::usage(std::string_view program) {
  const std::string name(program.empty() ? std::string_view("quorvelle") : program);
  return "Usage: " + name +
         " [--translate | --refine | --help | --version]\n"
         "Translate and refine the English text you select.\n"
         "\n"
         "With no option, starts Quorvelle (its menu is in the system tray), or shows the settings window\n"
         "of the copy that already runs.\n"
         "\n"
         "  --translate  translate the text selected in the focused application, as Alt+T does\n"
         "  --refine     refine it into clear English, as Alt+R does (with Gemini and your key, or a\n"
         "               language model of your own named in ~/.config/quorvelle/backend.json)\n"
         "  -h, --help   show this help and exit\n"
         "  --version    show the version and exit\n"
         "  --login      start as the autostart entry does: no window on a desktop without a tray,\n"
         "               nothing when Quorvelle already runs\n"
         "\n"
         "--translate and --refine are for the desktop's own keyboard shortcuts: they hand the request to\n"
         "the running copy (and start Quorvelle when none runs). In a Wayland session bind them to keys in\n"
         "the desktop's keyboard settings, so that they work whichever application has the focus.\n";
}

std::string CommandLine::version() {
  return std::string("quorvelle ") + QUORVELLE_VERSION + "\n";
}

}  // namespace quorvelle
