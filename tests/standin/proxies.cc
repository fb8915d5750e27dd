#include <fstream>

#include "tests/standin/daemon.h"

namespace corvan::standin {

Microsocks::Microsocks(const std::string& dir, const std::string& user, const std::string& password,
                       const std::string& hosts)
    : daemon_({dir, "microsocks",
               [=](uint16_t port) {
                 std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p",
                                                  std::to_string(port)};
                 if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
                 return args;
               },
               hosts}) {}

std::string Microsocks::url(const std::string& scheme, const std::string& userinfo) const {
  return scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") +
         "127.0.0.1:" + std::to_string(port());
}

Stunnel::Stunnel(const std::string& dir, const std::string& cert_file, const std::string& key_file,
                 uint16_t forward_to)
    : daemon_({dir, "stunnel",
               [=](uint16_t port) {
                 const std::string conf = dir + "/stunnel.conf";
                 // In the foreground it logs to standard error; no pid file, no other user.
                 std::ofstream(conf, std::ios::trunc)
                     << "foreground = yes\npid =\ndebug = info\n[proxy]\naccept = 127.0.0.1:"
                     << port << "\nconnect = 127.0.0.1:" << forward_to << "\ncert = " << cert_file
                     << "\nkey = " << key_file << "\n";
                 return std::vector<std::string>{"stunnel4", conf};
               },
               ""}) {}

}  // namespace corvan::standin
