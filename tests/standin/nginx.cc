/*
 * Gives Daemon what it takes to run nginx: a function that, for a given port, writes a full
 * configuration into the test's directory and returns the command line. The Nginx object itself
 * keeps only the directory and whether TLS is on, from which it builds the access log's path and
 * the URL. The access log is polled, since nginx writes it in its own time.
 */
#include "tests/standin/nginx.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

namespace corvan::standin {

namespace {

Daemon::Launch NginxLaunch(const std::string& dir, std::string directives, const TlsFiles* tls) {
  std::error_code ec;
  std::filesystem::create_directories(dir + "/tmp", ec);
  std::string listen = ";\n";
  if (tls) {
    listen = " ssl;\nssl_certificate " + tls->cert_file + ";\nssl_certificate_key " +
             tls->key_file + ";\n";
  }
  const std::string conf = dir + "/nginx.conf";
  // Everything is captured by value, since the function is called after NginxLaunch has returned.
  auto write = [dir, conf, listen, directives = std::move(directives)](uint16_t port) {
    // One process in the foreground, every file in the test's directory.
    const std::string config =
        "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
        "/error.log info;\nevents { worker_connections 64; }\nhttp {\nclient_body_temp_path " +
        dir + "/tmp/body;\nproxy_temp_path " + dir + "/tmp/proxy;\nfastcgi_temp_path " + dir +
        "/tmp/fastcgi;\nuwsgi_temp_path " + dir + "/tmp/uwsgi;\nscgi_temp_path " + dir +
        "/tmp/scgi;\n"
        // The Host header and the name the client sent for SNI, beside the usual request line.
        "log_format names '$remote_addr [$time_local] \"$request\" $status $body_bytes_sent "
        "host=\"$http_host\" sni=\"$ssl_server_name\"';\naccess_log " +
        dir +
        "/access.log names;\ngzip on;\ngzip_min_length 1;\ngzip_proxied any;\n"
        "gzip_types application/json text/plain;\nserver {\nlisten 127.0.0.1:" +
        std::to_string(port) + listen + directives + "\n}\n}\n";
    // nginx writes these itself: old ones, or links put in their place, are gone first.
    for (const char* own : {"/nginx.pid", "/error.log", "/access.log"}) unlink((dir + own).c_str());
    if (!WriteFileAnew(conf, config)) return std::vector<std::string>{};
    return std::vector<std::string>{"nginx", "-e", dir + "/error.log", "-p", dir, "-c", conf};
  };
  return {dir, "nginx", write, "", dir + "/error.log"};
}

}  // namespace

Nginx::Nginx(const std::string& dir, std::string directives, const TlsFiles* tls)
    : Daemon(NginxLaunch(dir, std::move(directives), tls)), dir_(dir), tls_(tls != nullptr) {}

std::string Nginx::BaseUrl() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

std::string Nginx::AccessLog(std::size_t lines) const {
  std::string log;
  for (int i = 0; i < 100; ++i) {
    log = ReadFile(dir_ + "/access.log");
    // Line feeds are counted, so a last line that is only half written does not count yet.
    if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return log;
}

}  // namespace corvan::standin
