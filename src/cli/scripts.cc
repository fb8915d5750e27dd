// The completion scripts and the help texts that tell how to load them. Each script (a file of
// completion/, built into the executable) asks the program itself what may follow the words typed
// so far (the request command answers one candidate per line, then ":" and the directive bits) and
// hands the answer to its shell. The texts hold @NAME@ (program name), @QNAME@ (the name quoted for
// the shell), @FN@ (the name as part of a function name) and @REQUEST@ (the request command).
#include <string>
#include <string_view>

#include "cli/command.h"
#include "completion/corvan_bash.h"
#include "completion/corvan_fish.h"
#include "completion/corvan_ps1.h"
#include "completion/corvan_zsh.h"

namespace corvan::cli {
namespace {

constexpr std::string_view kBashHelp = R"(Generate the autocompletion script for bash.

The script needs bash 4.4 or later; it works with or without the bash-completion
package.

To load completions in the current shell:

	source <(@NAME@ completion bash)

To load them in every new shell, save the script where bash-completion looks for it:

	@NAME@ completion bash > ~/.local/share/bash-completion/completions/@NAME@

or add the first command to ~/.bashrc. The change shows in new shells.
)";

constexpr std::string_view kZshHelp = R"(Generate the autocompletion script for zsh.

The completion system must be on; if it is not, add this line to ~/.zshrc:

	autoload -U compinit && compinit

To load completions in the current shell:

	source <(@NAME@ completion zsh)

To load them in every new shell, save the script as _@NAME@ in a directory of $fpath:

	@NAME@ completion zsh > "${fpath[1]}/_@NAME@"

The change shows in new shells.
)";

constexpr std::string_view kFishHelp = R"(Generate the autocompletion script for fish.

To load completions in the current shell:

	@NAME@ completion fish | source

To load them in every new shell, save the script in fish's completions folder:

	@NAME@ completion fish > ~/.config/fish/completions/@NAME@.fish

The change shows in new shells.
)";

constexpr std::string_view kPowerShellHelp = R"(Generate the autocompletion script for PowerShell.

To load completions in the current session:

	@NAME@ completion powershell | Out-String | Invoke-Expression

To load them in every new session, add that line to your PowerShell profile
(the file named by $PROFILE).
)";

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A word in single quotes for a POSIX-like shell.
std::string PosixQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

// In fish's single quotes only the quote and the backslash are escaped.
std::string FishQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}

std::string PowerShellQuote(std::string_view s) {
  std::string out = "'";
  for (char ch : s) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

struct ShellTexts {
  std::string_view shell;
  std::string_view help;
  std::string_view script;
  std::string (*quote)(std::string_view);
};

constexpr ShellTexts kTexts[] = {
    {"bash", kBashHelp, kBashScript, PosixQuote},
    {"zsh", kZshHelp, kZshScript, PosixQuote},
    {"fish", kFishHelp, kFishScript, FishQuote},
    {"powershell", kPowerShellHelp, kPowerShellScript, PowerShellQuote},
};

const ShellTexts* TextsFor(std::string_view shell) {
  for (const auto& t : kTexts) {
    if (t.shell == shell) return &t;
  }
  return nullptr;
}

}  // namespace

std::string ShellLongDesc(std::string_view shell, std::string_view program) {
  const ShellTexts* t = TextsFor(shell);
  if (t == nullptr) return "";
  std::string out(t->help);
  ReplaceAll(out, "@NAME@", program);
  return out;
}

std::string ShellScript(std::string_view shell, std::string_view program,
                        std::string_view request) {
  const ShellTexts* t = TextsFor(shell);
  if (t == nullptr) return "";
  std::string out(t->script);
  ReplaceAll(out, "@NAME@", program);
  ReplaceAll(out, "@QNAME@", t->quote(program));
  ReplaceAll(out, "@FN@", ShellIdentifier(program));
  ReplaceAll(out, "@REQUEST@", request);
  return out;
}

}  // namespace corvan::cli
