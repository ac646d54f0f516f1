// Preloaded into the program by the broker test: "localhost" resolves to ::1 first, then
// 127.0.0.1, as with the /etc/hosts Debian installs (a machine's own may list 127.0.0.1 alone),
// so that the test's broker, listening on 127.0.0.1 only, is behind the name's second address.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*Resolver)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** found) {
    const Resolver real = (Resolver)dlsym(RTLD_NEXT, "getaddrinfo");
    if (node == NULL || strcmp(node, "localhost") != 0) return real(node, service, hints, found);
    const int family = hints != NULL ? hints->ai_family : AF_UNSPEC;
    struct addrinfo* six = NULL;
    struct addrinfo* four = NULL;
    if (family == AF_UNSPEC || family == AF_INET6) real("::1", service, hints, &six);
    if (family == AF_UNSPEC || family == AF_INET) real("127.0.0.1", service, hints, &four);
    if (six == NULL && four == NULL) return EAI_NONAME;
    // glibc frees a list node by node, so two of its lists joined are freed as one.
    struct addrinfo* last = six;
    while (last != NULL && last->ai_next != NULL)
        last = last->ai_next;
    if (last != NULL) last->ai_next = four;
    *found = six != NULL ? six : four;
    return 0;
}
