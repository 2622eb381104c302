// Running the real viewer against fixture trees in a private mount namespace.
#pragma once

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "area_fixture.h"

namespace e2e {

// Runs the viewer as a child process over a throwaway directory tree and reports what it printed
// and how it ended. A test builds a fixture, fills its device and dictionary files, then calls
// run, which wraps the arguments in an unshare command, forks it with both output streams sent to
// files in the tree, and reads those files once the child has ended. The line helpers build the
// text a test expects, in the zone that the child gets through TZ. Fixtures of the same name share
// one directory, so two of them must not be alive together.
inline std::string env_or(const char *name, const char *fallback)
{
	const char *v = getenv(name);
	// A variable set to the empty string counts as unset, so an empty LOGS_QEMU selects the native
	// command.
	return v != nullptr && *v != '\0' ? v : fallback;
}

inline std::string read_file(const std::string &path)
{
	// A file that cannot be opened gives an empty string, the same as an empty file; use exists to
	// tell them apart.
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

inline void write_file(const std::string &path, const std::string &data)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << data;
}

inline bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

inline unsigned mode_bits(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) != 0)
		return 0;
	return st.st_mode & 07777;
}

// The answer of the firmware-version request: L0 text at 0, L1 text at 128.
inline std::string dboot_answer(const std::string &l0, const std::string &l1)
{
	std::string a(256, '\0');
	a.replace(0, l0.size(), l0);
	a.replace(128, l1.size(), l1);
	return a;
}

// A fixture tree: FIX/dev/{dfx,dboot}, FIX/usrbin/index.log, FIX/tmp/.
struct fixture {
	std::string root;

	explicit fixture(const std::string &name)
	{
		root = env_or("LOGS_WORK", LOGS_DEFAULT_WORK) + "/e2e_" + name;
		// Leftovers of an earlier run under this name are removed first, since the viewer appends
		// to existing log files.
		std::string cmd = "rm -rf '" + root + "' && mkdir -p '" + root + "/dev' '" + root +
		                  "/usrbin' '" + root + "/tmp'";
		if (system(cmd.c_str()) != 0)
			abort();
	}
	~fixture()
	{
		// LOGS_KEEP keeps the tree for inspection when it is set at all, even to an empty value.
		if (getenv("LOGS_KEEP") == nullptr) {
			std::string cmd = "rm -rf '" + root + "'";
			if (system(cmd.c_str()) != 0) {
			}
		}
	}
	std::string dev(const std::string &n) const { return root + "/dev/" + n; }
	std::string tmp(const std::string &n) const { return root + "/tmp/" + n; }
	std::string path(const std::string &n) const { return root + "/" + n; }

	// The physical-memory device: a sparse file whose offsets are the
	// physical addresses, so the program maps it exactly as the real device.
	void set_areas(const fx::area &a, const fx::area &b) const
	{
		int fd = open(dev("dfx").c_str(), O_RDWR | O_CREAT, 0600);
		if (fd < 0 || ftruncate(fd, static_cast<off_t>(fx::kAreaB + fx::kAreaSize)) != 0)
			abort();
		if (pwrite(fd, a.bytes.data(), a.bytes.size(), static_cast<off_t>(fx::kAreaA)) !=
		    (ssize_t)a.bytes.size())
			abort();
		if (pwrite(fd, b.bytes.data(), b.bytes.size(), static_cast<off_t>(fx::kAreaB)) !=
		    (ssize_t)b.bytes.size())
			abort();
		close(fd);
	}
	void set_dboot(const std::string &answer) const { write_file(dev("dboot"), answer); }
	void set_index(const std::string &text) const { write_file(root + "/usrbin/index.log", text); }

	// Writes bytes of area `which` (0 = A, 1 = B) while the program runs.
	void poke(int which, uint32_t offset, const void *data, size_t len) const
	{
		// There is no O_CREAT here, so set_areas must have made the device file first.
		int fd = open(dev("dfx").c_str(), O_RDWR);
		if (fd < 0)
			abort();
		off_t base = static_cast<off_t>(which == 0 ? fx::kAreaA : fx::kAreaB);
		if (pwrite(fd, data, len, base + offset) != static_cast<ssize_t>(len))
			abort();
		close(fd);
	}
};

struct result {
	std::string out;
	std::string err;
	int status = -1; // exit status, or 128 + signal
};

// Command that runs the viewer inside the fixture's namespace.
inline std::vector<std::string> viewer_command(const fixture &f,
                                               const std::vector<std::string> &args)
{
	std::string bin = env_or("LOGS_BIN", LOGS_DEFAULT_BIN);
	std::string preload = env_or("LOGS_PRELOAD", LOGS_DEFAULT_PRELOAD);
	std::string qemu = env_or("LOGS_QEMU", "");
	// Private propagation keeps mounts made in the new namespace from reaching the host.
	std::vector<std::string> cmd = {"/usr/bin/unshare",
	                                "-m",
	                                "--propagation",
	                                "private",
	                                env_or("LOGS_RUNNER", LOGS_DEFAULT_RUNNER),
	                                f.root};
	// A fixed zone three hours east of UTC, given as a rule so no zone file
	// is needed.
	if (qemu.empty()) {
		// POSIX zone rules count west as positive, so "QQQ-3" means UTC+3. The preload is set by
		// env at the end of the chain, so unshare and the runner do not load it; the ASan option
		// allows a library ahead of its runtime.
		cmd.insert(cmd.end(), {"/usr/bin/env", "TZ=QQQ-3", "LD_PRELOAD=" + preload,
		                       "ASAN_OPTIONS=verify_asan_link_order=0", bin});
	} else {
		// With the emulator, -E hands LD_PRELOAD to the guest program alone; set in the host
		// environment, it would make the host's loader try a library built for the guest.
		cmd.insert(cmd.end(), {"/usr/bin/env", "TZ=QQQ-3", qemu, "-L", "/usr/aarch64-linux-gnu",
		                       "-E", "LD_PRELOAD=" + preload, "-E", "TZ=QQQ-3", bin});
	}
	cmd.insert(cmd.end(), args.begin(), args.end());
	return cmd;
}

// How the viewer is started: a command in front, closed descriptors, a pipe
// as stdout, a process group of its own.
struct start_options {
	std::vector<std::string> before;        // a command that runs the rest (prlimit ...)
	bool closed[3] = {false, false, false}; // standard descriptors left closed
	int stdout_fd = -1;                     // the program's stdout, in place of a file
	bool own_group = false;                 // a process group of its own, to end it whole
};

inline pid_t spawn_with(const std::vector<std::string> &viewer, const std::string &out_path,
                        const std::string &err_path, const start_options &opt)
{
	std::vector<std::string> cmd = opt.before;
	cmd.insert(cmd.end(), viewer.begin(), viewer.end());
	pid_t pid = fork();
	if (pid == 0) {
		if (opt.own_group)
			setpgid(0, 0);
		int o = opt.stdout_fd >= 0 ? opt.stdout_fd
		                           : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(o, 1);
		dup2(e, 2);
		if (o > 2)
			close(o);
		if (e > 2)
			close(e);
		for (int fd = 0; fd < 3; ++fd)
			if (opt.closed[fd])
				close(fd);
		std::vector<char *> argv;
		for (const std::string &s : cmd)
			argv.push_back(const_cast<char *>(s.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	if (opt.own_group)
		setpgid(pid, pid);
	return pid;
}

inline pid_t spawn(const std::vector<std::string> &cmd, const std::string &out_path,
                   const std::string &err_path)
{
	return spawn_with(cmd, out_path, err_path, start_options{});
}

inline int wait_status(pid_t pid, int timeout_s)
{
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
	int st = 0;
	for (;;) {
		pid_t r = waitpid(pid, &st, WNOHANG);
		if (r == pid)
			break;
		if (std::chrono::steady_clock::now() > until) {
			kill(pid, SIGKILL);
			// The killed child is still waited for, so that no zombie is left behind.
			waitpid(pid, &st, 0);
			return -2; // timed out
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	if (WIFEXITED(st))
		return WEXITSTATUS(st);
	// A death by signal is shifted past the usual exit codes: SIGSEGV, 11, gives 139.
	return 128 + WTERMSIG(st);
}

inline result run(const fixture &f, const std::vector<std::string> &args, int timeout_s = 60)
{
	std::string o = f.path("stdout.txt");
	std::string e = f.path("stderr.txt");
	pid_t pid = spawn(viewer_command(f, args), o, e);
	result r;
	r.status = wait_status(pid, timeout_s);
	r.out = read_file(o);
	r.err = read_file(e);
	return r;
}

inline result run_with(const fixture &f, const std::vector<std::string> &args,
                       const start_options &opt, int timeout_s = 60)
{
	std::string o = f.path("stdout.txt");
	std::string e = f.path("stderr.txt");
	pid_t pid = spawn_with(viewer_command(f, args), o, e, opt);
	result r;
	r.status = wait_status(pid, timeout_s);
	r.out = read_file(o);
	r.err = read_file(e);
	return r;
}

// Runs a command as the second user of the machine (nobody) inside the
// fixture's namespace, where the fixture's tmp is /tmp.
inline int as_other_user(const fixture &f, const std::string &shell_command)
{
	std::vector<std::string> cmd = {"/usr/bin/unshare",
	                                "-m",
	                                "--propagation",
	                                "private",
	                                env_or("LOGS_RUNNER", LOGS_DEFAULT_RUNNER),
	                                f.root,
	                                "/usr/bin/setpriv",
	                                "--reuid=65534",
	                                "--regid=65534",
	                                "--clear-groups",
	                                "/bin/sh",
	                                "-c",
	                                shell_command};
	pid_t pid = spawn_with(cmd, f.path("other_user_out.txt"), f.path("other_user_err.txt"), {});
	return wait_status(pid, 60);
}

// Local time in the tests' zone (UTC+3), from the record-time rule.
inline std::string local_text(int64_t seconds)
{
	// Shifting the seconds and formatting as UTC makes the result independent of the test
	// process's own zone: 1700000000 gives 2023-11-15 01:13:20.
	time_t t = static_cast<time_t>(seconds + 3 * 3600);
	struct tm tm;
	gmtime_r(&t, &tm);
	char buf[64];
	strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
	return buf;
}

inline std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *f, ...)
{
	// Text beyond 1023 characters is cut off without notice.
	char buf[1024];
	va_list ap;
	va_start(ap, f);
	vsnprintf(buf, sizeof buf, f, ap);
	va_end(ap);
	return buf;
}

inline std::string raw_line(uint32_t index, const std::string &time, char letter,
                            const fx::record &r)
{
	return fmt("\n [%u] [%s] [%c] [%x][%u] 0x%08x 0x%08x 0x%08x 0x%08x", index, time.c_str(),
	           letter, r.key_high, r.key_low, r.val[0], r.val[1], r.val[2], r.val[3]);
}

inline std::string decoded_line(uint32_t index, const std::string &time, char letter,
                                const std::string &text)
{
	// The decoded text is appended rather than passed to fmt, so its length is not bound by fmt's
	// buffer.
	return fmt("\n [%u] [%s] [%c] ", index, time.c_str(), letter) + text;
}

} // namespace e2e
