// Linked into the fully static executable only. OpenSSL, c-ares and libidn2 hold code that would
// call the C library's name-service, character-set conversion and dynamic-loading functions, which
// a static executable cannot use (they load shared NSS and gconv modules at run time): the program
// resolves names through c-ares on its own, hands libidn2 UTF-8 only and loads no module. These
// definitions take the place of the C library's, so none of that machinery is linked in; each fails
// as the C library does when the service is not there.
#include <iconv.h>
#include <netdb.h>

#include <cerrno>
#include <cstdint>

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

// libidn2's lookup of a name in the locale's character set, never called, converts through these;
// a conversion the system does not know fails this way.
iconv_t iconv_open(const char*, const char*) {
  errno = EINVAL;
  // iconv's failure value is (iconv_t)-1, a pointer made of an integer by definition.
  return reinterpret_cast<iconv_t>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::intptr_t>(-1));
}

std::size_t iconv(iconv_t, char**, std::size_t*, char**, std::size_t*) {
  errno = EBADF;
  return static_cast<std::size_t>(-1);
}

int iconv_close(iconv_t) {
  errno = EBADF;
  return -1;
}

// Linked with --wrap=dlopen: the C library keeps its own dlopen for its own use, so OpenSSL's call
// is the one redirected here.
void* __wrap_dlopen(const char*, int) { return nullptr; }

#if defined(__x86_64__)
// Linked with --wrap=OPENSSL_cpuid_setup. OpenSSL asks the processor for its features twice: from
// its start-up code, before main, and when the library is first initialised, which every use of
// TLS begins with. Each question (CPUID) is a trip to the hypervisor on a virtual machine, which
// a plain-http run or --version never needs: the first call is skipped, and the second makes the
// real one.
void __real_OPENSSL_cpuid_setup();
void __wrap_OPENSSL_cpuid_setup() {
  static bool at_start = true;
  if (at_start) {
    at_start = false;
    return;
  }
  __real_OPENSSL_cpuid_setup();
}
#endif

}  // extern "C"
