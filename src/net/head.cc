#include "net/head.h"

#include "base/ascii.h"

namespace corvan::net {
namespace {

// "HTTP/1.1 202": the version, a blank and a three-digit code, and nothing after it.
bool LacksReason(std::string_view line) {
  return line.size() == 12 && line.starts_with("HTTP/") && base::text::IsDigit(line[5]) &&
         line[6] == '.' && base::text::IsDigit(line[7]) && line[8] == ' ' &&
         base::text::IsDigit(line[9]) && base::text::IsDigit(line[10]) &&
         base::text::IsDigit(line[11]);
}

}  // namespace

std::size_t HeadReader::Take(std::string_view in, std::string& out) {
  std::size_t taken = 0;
  while (!done_) {
    const std::size_t lf = in.find('\n', taken);
    if (lf == std::string_view::npos) break;
    std::string_view line = in.substr(taken, lf - taken);
    if (line.ends_with('\r')) line.remove_suffix(1);
    taken = lf + 1;
    out.append(line);
    // The parser wants the blank that separates the code from an empty reason.
    if (status_line_ && LacksReason(line)) out += ' ';
    out += "\r\n";
    status_line_ = false;
    done_ = line.empty();
  }
  return taken;
}

}  // namespace corvan::net
