/* The benchmark's floor for an event over HTTPS with OpenSSL: the exchange of floor-http over TLS
 * (1.2 at least) set up the way any OpenSSL client does: the library's default initialisation
 * (which reads openssl.cnf), one file of trusted authorities, the server's name sent (SNI) and
 * checked against its certificate, or its address checked when HOST is one.
 *
 * usage: floor-https ADDRESS PORT HOST CA_FILE LINE... "" BODY */
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "tests/bench/floor.h"

int main(int argc, char** argv) {
  if (argc < 6) return floor_usage("floor-https ADDRESS PORT HOST CA_FILE LINE... \"\" BODY");
  const char* host = argv[3];
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == NULL || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_load_verify_locations(ctx, argv[4], NULL) != 1) {
    return floor_fail("TLS set-up");
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, NULL);
  SSL* ssl = SSL_new(ctx);
  if (ssl == NULL) return floor_fail("TLS set-up");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  struct in6_addr address;
  const int literal =
      inet_pton(AF_INET, host, &address) == 1 || inet_pton(AF_INET6, host, &address) == 1;
  const int checked = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                              : SSL_set_tlsext_host_name(ssl, host) == 1 &&
                                    X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
  if (!checked) return floor_fail("host check");
  size_t length = 0;
  char* request = floor_request(argc - 5, argv + 5, &length);
  const int fd = floor_connect(argv[1], argv[2]);
  if (request == NULL || fd < 0 || SSL_set_fd(ssl, fd) != 1) return 1;
  if (SSL_connect(ssl) != 1) return floor_fail("handshake");
  if (SSL_write(ssl, request, (int)length) != (int)length) return floor_fail("write");
  char answer[4096];
  const int got = SSL_read(ssl, answer, sizeof answer);
  if (got <= 0) return floor_fail("read");
  return floor_answer(answer, (size_t)got);
}
