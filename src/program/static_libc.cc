// Linked into the fully static executable only. OpenSSL and c-ares hold code that would call the
// C library's name-service and dynamic-loading functions, which a static executable cannot use
// (they load shared NSS modules at run time): the program resolves names through c-ares on its own
// and loads no module. These definitions take the place of the C library's, so none of that
// machinery is linked in; each fails as the C library does when the service is not there.
#include <netdb.h>

#include <cerrno>

extern "C" {

int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  return EAI_FAIL;
}

void freeaddrinfo(addrinfo*) {}

int getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
  return EAI_FAIL;
}

hostent* gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

servent* getservbyname(const char*, const char*) { return nullptr; }

int getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

// Linked with --wrap=dlopen: the C library keeps its own dlopen for its own use, so OpenSSL's call
// is the one redirected here.
void* __wrap_dlopen(const char*, int) { return nullptr; }

}  // extern "C"
