// consoleguard: keeps software output flow control (IXON) off on the system
// console. A stray XOFF, or a program that turns IXON back on, would
// otherwise be able to stop console output for good; the guard checks right
// away and then every 2 seconds, clears IXON when it finds it set, and then
// suspends and restarts output so that output an XOFF had stopped runs
// again. It runs until it is killed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int main()
{
	// Kept open for the program's life.
	const int fd = open("/dev/console", O_RDWR);
	if (fd < 0) {
		perror("/dev/console");
		return 1;
	}

	for (bool first = true;; first = false) {
		if (!first)
			sleep(2);

		termios t;
		if (tcgetattr(fd, &t) != 0) {
			perror("Cannot get the attribution of the terminal");
			continue;
		}
		if ((t.c_iflag & IXON) == 0)
			continue;

		// Only IXON changes, and at once: output stopped by an XOFF never
		// drains, so waiting for it (or for a writer blocked behind it)
		// would hold the guard for ever in the very state it must clear.
		t.c_iflag &= ~tcflag_t(IXON);
		if (tcsetattr(fd, TCSANOW, &t) != 0) {
			perror("Cannot set the attribution of the terminal");
			continue;
		}
		if (ioctl(fd, TCXONC, TCOOFF) != 0) {
			perror("ioctl ICXONC");
			continue;
		}
		if (ioctl(fd, TCXONC, TCOON) != 0)
			perror("ioctl ICXONC");
	}
}
