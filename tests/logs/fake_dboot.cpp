// Preloaded into the viewer under test: answers the firmware-version request
// on "/dev/dboot" the way the board's driver does. The fixture's "/dev/dboot"
// is a plain file holding the 256-byte answer (L0 text in bytes 0-127, L1 in
// 128-255); an empty file makes the request fail. Every other ioctl goes on
// to the C library.

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr unsigned long kGetFwVer = 0x80046404;

bool is_dboot(int fd)
{
	char link[64];
	char target[256];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, target, sizeof target - 1);
	if (n <= 0)
		return false;
	target[n] = '\0';
	return strcmp(target, "/dev/dboot") == 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
	va_list ap;
	va_start(ap, request);
	void *arg = va_arg(ap, void *);
	va_end(ap);
	if (request == kGetFwVer && is_dboot(fd)) {
		char answer[256];
		ssize_t n = pread(fd, answer, sizeof answer, 0);
		if (n != static_cast<ssize_t>(sizeof answer)) {
			errno = EIO;
			return -1;
		}
		memcpy(arg, answer, sizeof answer);
		return 0;
	}
	using real_ioctl = int (*)(int, unsigned long, ...);
	static real_ioctl real = reinterpret_cast<real_ioctl>(dlsym(RTLD_NEXT, "ioctl"));
	return real(fd, request, arg);
}
