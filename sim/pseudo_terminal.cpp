/*
 * Sets up the pseudo-terminal that stands in for a serial port and the symbolic link under which
 * clients find it. The simulator keeps both ends open: it works on the master, while the slave
 * descriptor serves for the first line settings and for releasing a client's exclusive lock.
 * RemoveLink needs the same target that MakeLink was given, since it compares the two.
 */
#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace sim {
namespace {

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool OpenPseudoTerminal(PseudoTerminal& pty, std::string& error) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) {
    error = Reason("posix_openpt");
    return false;
  }
  char name[128];
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
      ptsname_r(pty.master, name, sizeof name) != 0) {
    error = Reason("pseudo-terminal slave");
    ClosePseudoTerminal(pty);
    return false;
  }
  pty.slavePath = name;
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A failed open and a failed F_GETFL both end up as -1, so one check below handles both.
  const int flags = pty.slave < 0 ? -1 : fcntl(pty.master, F_GETFL);
  if (flags == -1 || fcntl(pty.master, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = Reason(pty.slavePath);
    ClosePseudoTerminal(pty);
    return false;
  }
  // Raw from the start: a client that has not set its line up yet must not
  // get the echoes echoed back by the terminal's line discipline.
  termios raw{};
  if (tcgetattr(pty.slave, &raw) == 0) {
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    tcsetattr(pty.slave, TCSANOW, &raw);
  }
  return true;
}

void ClosePseudoTerminal(PseudoTerminal& pty) {
  // The descriptors are set to -1 afterwards, so this also works on a half-opened terminal and
  // does nothing when called twice.
  if (pty.slave >= 0) close(pty.slave);
  if (pty.master >= 0) close(pty.master);
  pty.slave = -1;
  pty.master = -1;
}

int ClientBaud(const PseudoTerminal& pty) {
  struct Rate {
    speed_t speed;
    int baud;
  };
  static constexpr Rate kRates[] = {
      {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
      {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
      {B921600, 921600},
  };
  // On the master, tcgetattr reads the settings the client made on the slave.
  termios settings{};
  if (tcgetattr(pty.master, &settings) != 0) return 0;
  const speed_t speed = cfgetospeed(&settings);
  for (const Rate& rate : kRates) {
    if (rate.speed == speed) return rate.baud;
  }
  // A rate outside the table gives 0, the same answer as unreadable settings.
  return 0;
}

void ReleaseExclusive(const PseudoTerminal& pty) { ioctl(pty.slave, TIOCNXCL); }

bool MakeLink(const std::string& target, const std::string& link, std::string& error) {
  struct stat existing {};
  // lstat looks at the link itself, so even one whose target is gone is recognised and replaced.
  if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    error = link + " exists and is not a symbolic link";
    return false;
  }
  // Made beside the link and renamed over it, so the path never goes missing.
  const std::string staging = link + ".new-" + std::to_string(getpid());
  // symlink fails if the name exists, so a leftover from an earlier process with the same id is
  // cleared first.
  unlink(staging.c_str());
  if (symlink(target.c_str(), staging.c_str()) != 0) {
    error = Reason(staging);
    return false;
  }
  if (rename(staging.c_str(), link.c_str()) != 0) {
    error = Reason(link);
    unlink(staging.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& target, const std::string& link) {
  char pointsAt[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t length = readlink(link.c_str(), pointsAt, sizeof pointsAt - 1);
  if (length <= 0) return;
  if (std::string(pointsAt, static_cast<std::size_t>(length)) == target) unlink(link.c_str());
}

}  // namespace sim
