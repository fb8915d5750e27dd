#include "tests/standin/nginx.h"

#include <filesystem>
#include <fstream>
#include <utility>

namespace corvan::standin {

Nginx::Nginx(std::string dir, std::string directives, const TlsFiles* tls)
    : dir_(std::move(dir)), tls_(tls != nullptr) {
  std::error_code ec;
  std::filesystem::create_directories(dir_ + "/tmp", ec);
  std::string certificate;
  if (tls) {
    certificate =
        "ssl_certificate " + tls->cert_file + ";\nssl_certificate_key " + tls->key_file + ";\n";
  }
  const std::string conf = dir_ + "/nginx.conf";
  auto write = [this, conf, certificate, directives = std::move(directives)](uint16_t port) {
    // One process in the foreground, every file in the test's directory.
    std::ofstream out(conf, std::ios::trunc);
    out << "daemon off;\nmaster_process off;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_
        << "/error.log info;\nevents { worker_connections 64; }\nhttp {\n"
        << "access_log " << dir_ << "/access.log;\n"
        << "client_body_temp_path " << dir_ << "/tmp/body;\nproxy_temp_path " << dir_
        << "/tmp/proxy;\nfastcgi_temp_path " << dir_ << "/tmp/fastcgi;\nuwsgi_temp_path " << dir_
        << "/tmp/uwsgi;\nscgi_temp_path " << dir_ << "/tmp/scgi;\n"
        << "gzip on;\ngzip_min_length 1;\ngzip_proxied any;\n"
        << "gzip_types application/json text/plain;\n"
        << "server {\nlisten 127.0.0.1:" << port << (tls_ ? " ssl" : "") << ";\n"
        << certificate << directives << "\n}\n}\n";
    return out ? std::vector<std::string>{"nginx", "-e", dir_ + "/error.log", "-p", dir_,
                                          "-c",    conf}
               : std::vector<std::string>{};
  };
  daemon_ = std::make_unique<Daemon>(Daemon::Launch{dir_, "nginx", write, ""});
}

std::string Nginx::baseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

}  // namespace corvan::standin
