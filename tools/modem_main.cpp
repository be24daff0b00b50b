// piepomat-modem: the simulated Hayes modem with the Scall service behind it,
// served on a pseudo-terminal so the dialler can be tried without hardware.
// The dialler opens the link (COM1 in its folder) like a serial device.
//
// A pty has no modem lines: DTR cannot be seen and carrier is never up.  The
// dialler's "+++ATH0" line is what hangs up; besides, when the last program
// that had the line open closes it, the modem takes that as DTR dropping
// (like a serial port closed with HUPCL) and hangs up, and whatever it had
// sent that nobody read is thrown away, as bytes sent to a closed port are
// lost.  The simulator keeps a descriptor of the slave open itself, so the
// master never sees a hang-up between calls; inotify on the slave tells when
// others open and close it.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/modem_sim.h"

namespace {

constexpr const char* kProgram = "piepomat-modem";

constexpr const char* kHelp =
    "Aufruf: piepomat-modem [OPTIONEN] LINK\n"
    "\n"
    "Simuliert ein Hayes-Modem mit dem Scall-Dienst dahinter auf einem\n"
    "Pseudo-Terminal und legt LINK als symbolischen Link darauf an (zum\n"
    "Beispiel COM1 im Verzeichnis von PiepOmat).  Ein vorhandener\n"
    "symbolischer Link wird ersetzt, jede andere vorhandene Datei nicht.\n"
    "SIGINT und SIGTERM entfernen den Link und beenden mit 0.\n"
    "\n"
    "Optionen:\n"
    "  --answer=WORT          Antwort auf Wahlzeilen: ok (normal), busy, error,\n"
    "                         no-carrier, no-dialtone, no-answer, delayed,\n"
    "                         blacklisted oder silent (keine Antwort)\n"
    "  --answer-dial=WELCHE   welche Wahlzeilen diese Antwort bekommen: all (jede,\n"
    "                         Vorgabe), first (nur die erste ueberhaupt) oder N\n"
    "                         (die N-te ATD-Zeile jedes Anrufs; 1 = Anwahl,\n"
    "                         2 = erste Tonzeile, 3 = abschliessendes # einer\n"
    "                         Einbuchung); die uebrigen werden normal beantwortet\n"
    "  --answer-calls=N       diese Antwort nur in den ersten N Anrufen (ein Anruf\n"
    "                         beginnt mit der ersten Wahlzeile nach dem Auflegen),\n"
    "                         danach normal: mit --answer=busy --answer-calls=2\n"
    "                         ist die Nummer zweimal besetzt und dann frei\n"
    "  --answer-delay-ms=N    Zeit zum Waehlen einer Zeile bis zur Antwort\n"
    "                         (Vorgabe 2000)\n"
    "  --pause-ms=N           Dauer jeder Pause \",\" (Vorgabe 2000)\n"
    "  --service-delay-ms=N   Ansage des Dienstes: so lange nach der Anwahl\n"
    "                         gewaehlte Toene gehen verloren (Vorgabe 0)\n"
    "  --log=DATEI            jede Ausgabezeile auch an DATEI anhaengen (neu\n"
    "                         angelegt nur fuer den Eigentuemer lesbar; ein\n"
    "                         symbolischer Link wird nicht verfolgt)\n"
    "  --once                 nach dem ersten beendeten Anruf (Auflegen nach\n"
    "                         einer Wahlzeile) beenden\n"
    "  --quiet                nichts auf die Standardausgabe schreiben\n"
    "  --show-pin             die PIN einer Einbuchung zeigen, in den Wahlzeilen\n"
    "                         und der Einbuchung (sonst * je Ziffer)\n"
    "  --vanish-after-dial    nach der ersten Wahlzeile verschwinden wie ein\n"
    "                         abgezogenes Modem (Link weg, Pseudo-Terminal zu)\n"
    "  --flood                waehrend eines Anrufs ohne Pause Zeichen senden\n"
    "                         (mit --answer=silent: nie ein Ergebniswort);\n"
    "                         meldet \"Flut beginnt\", sobald sie auf der Leitung ist\n"
    "  --hold-port-ms=N       die Leitung N ms lang selbst belegt halten (flock),\n"
    "                         wie ein anderes Programm, das sie offen hat\n"
    "  --help                 diese Hilfe\n"
    "\n"
    "N ist eine Zahl von 0 bis 3600000.\n"
    "\n"
    "Ausgabe (Zeit HH:MM:SS.mmm in Ortszeit):\n"
    "  Modem bereit: LINK -> /dev/pts/N\n"
    "  HH:MM:SS.mmm < ZEILE              empfangene Befehlszeile\n"
    "  HH:MM:SS.mmm > WORT               gesendetes Ergebniswort (OK, BUSY, ...)\n"
    "  HH:MM:SS.mmm * Nachricht an PAGER: ZIFFERN\n"
    "  HH:MM:SS.mmm * Einbuchung EIGENE-NR PIN **** PLZ POSTLEITZAHL\n"
    "In ZEILE stehen Bytes ausserhalb von 20h..7Eh als \\xHH, \\ als \\\\, die Ziffern\n"
    "einer PIN als * (ausser mit --show-pin).\n"
    "\n"
    "Der Dienst: die erste Wahlzeile eines Anrufs waehlt ihn, wenn ihre Ziffern\n"
    "(ohne Pausen, Leerzeichen und -) 01681 (Nachricht) oder 01680 (Einbuchung)\n"
    "enthalten; Ziffern davor sind die Amtsholung, die Ziffern direkt danach\n"
    "die Scall-Nummer.  Nachricht: # Ziffern #.  Einbuchung: # PIN # PLZ # und\n"
    "ein bestaetigendes #.\n"
    "\n"
    "Ein Pseudo-Terminal hat keine Modemleitungen: DTR ist nicht zu sehen,\n"
    "Carrier nie an; \"+++ATH0\" legt auf.  Schliesst das letzte Programm die\n"
    "Leitung, legt das Modem auf wie bei fallendem DTR, und nicht gelesene\n"
    "Antworten verfallen.\n"
    "\n"
    "Beendigungscode: 0 normal, 1 Fehler beim Einrichten, 2 falscher Aufruf.\n";

struct Settings {
  modemsim::ModemOptions modem;
  std::string link;
  std::string log_path;
  bool once = false;
  bool quiet = false;
  bool show_pin = false;
  bool vanish_after_dial = false;
  bool flood = false;
  std::int64_t hold_port_ms = 0;
};

[[noreturn]] void UsageError(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, text.c_str(),
               "Aufruf: piepomat-modem [OPTIONEN] LINK (--help zeigt mehr)\n");
  std::exit(2);
}

std::optional<std::int64_t> ParseMs(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0 || value > 3'600'000) return std::nullopt;
  return value;
}

std::int64_t MsOption(std::string_view name, std::string_view text) {
  auto value = ParseMs(text);
  if (!value) {
    UsageError("--" + std::string(name) + ": keine Zahl von 0 bis 3600000: '" + std::string(text) + "'");
  }
  return *value;
}

// ---- The options: a function per option, one table -------------------------------

void SetAnswer(Settings& s, std::string_view value) {
  struct Name {
    std::string_view name;
    modemsim::Answer answer;
  };
  static constexpr Name kNames[] = {
      {"ok", modemsim::Answer::kOk},
      {"busy", modemsim::Answer::kBusy},
      {"error", modemsim::Answer::kError},
      {"no-carrier", modemsim::Answer::kNoCarrier},
      {"no-dialtone", modemsim::Answer::kNoDialtone},
      {"silent", modemsim::Answer::kSilent},
      {"no-answer", modemsim::Answer::kNoAnswer},
      {"delayed", modemsim::Answer::kDelayed},
      {"blacklisted", modemsim::Answer::kBlacklisted},
  };
  for (const Name& n : kNames) {
    if (n.name == value) {
      s.modem.answer = n.answer;
      return;
    }
  }
  UsageError(
      "--answer: ok, busy, error, no-carrier, no-dialtone, no-answer, delayed, "
      "blacklisted oder silent, nicht '" +
      std::string(value) + "'");
}

void SetAnswerDial(Settings& s, std::string_view value) {
  if (value == "all") {
    s.modem.answer_scope = modemsim::AnswerScope::kEveryDial;
    return;
  }
  if (value == "first") {
    s.modem.answer_scope = modemsim::AnswerScope::kFirstDial;
    return;
  }
  auto n = ParseMs(value);
  if (!n || *n < 1 || *n > 99) {
    UsageError("--answer-dial: all, first oder eine Zahl von 1 bis 99, nicht '" + std::string(value) + "'");
  }
  s.modem.answer_scope = modemsim::AnswerScope::kDialOfCall;
  s.modem.answer_dial_of_call = static_cast<int>(*n);
}

void SetAnswerCalls(Settings& s, std::string_view value) {
  s.modem.answer_calls = static_cast<int>(MsOption("answer-calls", value));
}
void SetAnswerDelay(Settings& s, std::string_view value) {
  s.modem.answer_delay_ms = MsOption("answer-delay-ms", value);
}
void SetPause(Settings& s, std::string_view value) { s.modem.pause_ms = MsOption("pause-ms", value); }
void SetServiceDelay(Settings& s, std::string_view value) {
  s.modem.service_answer_ms = MsOption("service-delay-ms", value);
}
void SetHoldPort(Settings& s, std::string_view value) { s.hold_port_ms = MsOption("hold-port-ms", value); }

void SetLog(Settings& s, std::string_view value) {
  if (value.empty()) UsageError("--log: Dateiname fehlt");
  s.log_path = value;
}

void SetOnce(Settings& s, std::string_view) { s.once = true; }
void SetQuiet(Settings& s, std::string_view) { s.quiet = true; }
void SetShowPin(Settings& s, std::string_view) { s.show_pin = true; }
void SetVanish(Settings& s, std::string_view) { s.vanish_after_dial = true; }
void SetFlood(Settings& s, std::string_view) { s.flood = true; }

[[noreturn]] void ShowHelp(Settings&, std::string_view) {
  std::fputs(kHelp, stdout);
  std::exit(0);
}

struct OptionRule {
  const char* name;
  bool takes_value;
  void (*apply)(Settings& settings, std::string_view value);
};

constexpr OptionRule kOptionRules[] = {
    {"answer", true, SetAnswer},
    {"answer-dial", true, SetAnswerDial},
    {"answer-calls", true, SetAnswerCalls},
    {"answer-delay-ms", true, SetAnswerDelay},
    {"pause-ms", true, SetPause},
    {"service-delay-ms", true, SetServiceDelay},
    {"log", true, SetLog},
    {"once", false, SetOnce},
    {"quiet", false, SetQuiet},
    {"show-pin", false, SetShowPin},
    {"help", false, ShowHelp},
    {"vanish-after-dial", false, SetVanish},
    {"flood", false, SetFlood},
    {"hold-port-ms", true, SetHoldPort},
};
constexpr int kOptionCount = static_cast<int>(std::size(kOptionRules));

// getopt_long's table of the rules: an option's value is its rule's index
// + 1 (0 would be a flag, '?' a refused option).
std::vector<option> GetoptTable() {
  std::vector<option> table;
  for (int i = 0; i < kOptionCount; ++i) {
    const OptionRule& rule = kOptionRules[i];
    table.push_back({rule.name, rule.takes_value ? required_argument : no_argument, nullptr, i + 1});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

Settings ParseArguments(int argc, char** argv) {
  const std::vector<option> table = GetoptTable();
  Settings settings;
  settings.modem.answer_delay_ms = 2000;
  settings.modem.pause_ms = 2000;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "", table.data(), nullptr)) != -1) {
    if (c < 1 || c > kOptionCount) {
      UsageError(std::string("unbekannte oder unvollstaendige Option '") + argv[optind - 1] + "'");
    }
    kOptionRules[c - 1].apply(settings, optarg ? optarg : "");
  }
  if (optind != argc - 1) UsageError(optind >= argc ? "LINK fehlt" : "mehr als ein LINK");
  settings.link = argv[optind];
  if (settings.link.empty()) UsageError("LINK ist leer");
  return settings;
}

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::int64_t WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The modem runs on the monotonic clock, so a change of the wall clock cannot
// stretch or cut a dial; the printed times are wall times.
class Printer {
 public:
  Printer(const Settings& settings, std::FILE* log)
      : quiet_(settings.quiet), log_(log), wall_offset_ms_(WallMs() - MonotonicMs()) {}

  void Line(const std::string& text) {
    if (!quiet_) {
      std::fputs(text.c_str(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    if (log_) {
      std::fputs(text.c_str(), log_);
      std::fputc('\n', log_);
      std::fflush(log_);
    }
  }

  void Timed(std::int64_t monotonic_ms, const std::string& text) {
    const std::int64_t wall = monotonic_ms + wall_offset_ms_;
    const time_t seconds = static_cast<time_t>(wall / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(wall % 1000));
    Line(stamp + text);
  }

 private:
  bool quiet_;
  std::FILE* log_;
  std::int64_t wall_offset_ms_;
};

// A received line comes from outside: no control byte reaches the terminal.
std::string Printable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out.push_back(ch);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Prints every line the modem receives, every message or booking its
// service takes and every answer, as they happen.  The modem keeps no
// records of its own here, so a simulator left running for weeks stays as
// small as at its start; the PIN is masked in every line unless asked for.
class Reporter {
 public:
  Reporter(modemsim::Modem& modem, Printer& printer, bool show_pin)
      : modem_(modem), printer_(printer), show_pin_(show_pin) {
    modem.on_line = [this](const modemsim::ReceivedLine& line) {
      printer_.Timed(line.time_ms, "< " + Printable(show_pin_ ? line.text : modem_.MaskPin(line.text)));
    };
    modem.on_message = [this](const modemsim::Message& m) {
      printer_.Timed(m.time_ms, "* Nachricht an " + m.pager + ": " + m.digits);
    };
    modem.on_booking = [this](const modemsim::Booking& b) {
      const std::string pin = show_pin_ ? b.pin : std::string(b.pin.size(), '*');
      printer_.Timed(b.time_ms, "* Einbuchung " + b.own_number + " PIN " + pin + " PLZ " + b.postcode);
    };
    modem.on_result = [this](const modemsim::Result& r) { printer_.Timed(r.time_ms, "> " + r.word); };
  }

 private:
  const modemsim::Modem& modem_;
  Printer& printer_;
  bool show_pin_;
};

struct Pty {
  int master = -1;
  int slave = -1;  // held open so the master never sees a hang-up
  std::string slave_name;
};

bool OpenPty(Pty& pty, std::string& error) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
      ptsname_r(pty.master, name, sizeof name) != 0) {
    error = std::string("Pseudo-Terminal: ") + std::strerror(errno);
    return false;
  }
  pty.slave_name = name;
  // Raw on the slave (termios on the master act on the slave): no echo, no
  // line editing, no CR/LF translation between the dialler and the modem.
  termios t{};
  if (tcgetattr(pty.master, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(pty.master, TCSANOW, &t);
  }
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) {
    error = std::string(name) + ": " + std::strerror(errno);
    return false;
  }
  const int flags = fcntl(pty.master, F_GETFL);
  fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
  return true;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " existiert und ist kein symbolischer Link; nicht ersetzt";
      return false;
    }
    if (unlink(link.c_str()) != 0) {
      error = link + ": " + std::strerror(errno);
      return false;
    }
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Removes the link only while it is still ours.
void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[256];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Writes as much as the line takes now; false when the master is broken.
bool WriteSome(int fd, std::string& out) {
  while (!out.empty()) {
    const ssize_t n = write(fd, out.data(), out.size());
    if (n > 0) {
      out.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

// The log may hold the PIN (--show-pin): readable by its owner only, and
// never written through a link someone else put in its place.  Null when
// it cannot be opened, the reason on standard error.
std::FILE* OpenLog(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  std::FILE* log = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!log) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), std::strerror(errno));
  }
  return log;
}

int SetUpFailed(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
  return 1;
}

// Signals are blocked except inside ppoll, so a stop request is never lost
// between the check and the wait.  Gives the mask for the wait.
sigset_t BlockStopSignals() {
  constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
  sigset_t blocked, during_wait;
  sigemptyset(&blocked);
  for (int signal_number : kStopSignals) sigaddset(&blocked, signal_number);
  sigprocmask(SIG_BLOCK, &blocked, &during_wait);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) {
    sigdelset(&during_wait, signal_number);
    sigaction(signal_number, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
  return during_wait;
}

// The modem on the pseudo-terminal's master, from "Modem bereit" until a
// stop signal, --once, --vanish-after-dial or a broken line.
class Simulator {
 public:
  Simulator(const Settings& settings, const Pty& pty, int watch_fd, int hold_fd, std::int64_t hold_until,
            std::FILE* log)
      : settings_(settings),
        pty_(pty),
        watch_fd_(watch_fd),
        hold_fd_(hold_fd),
        hold_until_(hold_until),
        modem_(ModemOptions(settings)),
        printer_(settings, log),
        reporter_(modem_, printer_, settings.show_pin) {
    printer_.Line("Modem bereit: " + settings.link + " -> " + pty.slave_name);
  }

  // The exit code: 0 at a stop or a wanted end, 1 when the line broke.
  int Run(const sigset_t& during_wait) {
    while (!g_stop) {
      modem_.Advance(MonotonicMs());
      out_ += modem_.TakeOutput();
      ReleasePortWhenDue();
      if (Vanishes()) {
        printer_.Line("Modem verschwindet");
        return 0;
      }
      FollowFlood();
      const std::size_t queued = out_.size();
      if (!WriteSome(pty_.master, out_)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, pty_.slave_name.c_str(), std::strerror(errno));
        return 1;
      }
      NoteFloodWritten(queued - out_.size());
      if (settings_.once && modem_.completed_calls() > 0 && out_.empty()) return 0;

      pollfd fds[2] = {{pty_.master, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                       {watch_fd_, POLLIN, 0}};
      const timespec wait = Timespec(WaitMs());
      const int ready = ppoll(fds, watch_fd_ >= 0 ? 2 : 1, wait.tv_sec < 0 ? nullptr : &wait, &during_wait);
      if (ready < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "%s: poll: %s\n", kProgram, std::strerror(errno));
        return 1;
      }
      if (watch_fd_ >= 0 && (fds[1].revents & POLLIN)) TakeOpensAndCloses();
      if (fds[0].revents & POLLIN) ReadFromLine();
    }
    return 0;
  }

 private:
  // The program prints what happens: the modem keeps no records.
  static modemsim::ModemOptions ModemOptions(const Settings& settings) {
    modemsim::ModemOptions options = settings.modem;
    options.history_limit = 0;
    return options;
  }

  // A negative time: no time limit.
  static timespec Timespec(int ms) {
    if (ms < 0) return {-1, 0};
    return {ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
  }

  // --hold-port-ms: the line is free for others once the time has passed.
  void ReleasePortWhenDue() {
    if (hold_until_ == 0 || MonotonicMs() < hold_until_) return;
    close(hold_fd_);
    hold_fd_ = -1;
    hold_until_ = 0;
    printer_.Line("Leitung freigegeben");
  }

  // --vanish-after-dial: unplugged, the device disappears with everything
  // on it.
  bool Vanishes() const { return settings_.vanish_after_dial && InCall(); }

  bool InCall() const { return modem_.dialling() || modem_.off_hook(); }

  // --flood: during a call the line is kept full; the modem's own words go
  // first, and the flood counts as begun once its first byte is written.
  void FollowFlood() {
    const bool flood_now = settings_.flood && InCall();
    if (!flood_now) {
      flooding_ = false;
      ahead_of_flood_ = -1;
      return;
    }
    if (!flooding_ && ahead_of_flood_ < 0) ahead_of_flood_ = static_cast<std::int64_t>(out_.size());
    while (out_.size() < 4096) out_ += "0123456789ABCDEF";
  }

  // Said once a call's flood has its first bytes on the line.
  void NoteFloodWritten(std::size_t written_bytes) {
    if (ahead_of_flood_ < 0) return;
    const auto written = static_cast<std::int64_t>(written_bytes);
    if (written > ahead_of_flood_) {
      flooding_ = true;
      ahead_of_flood_ = -1;
      printer_.Line("Flut beginnt");
    } else {
      ahead_of_flood_ -= written;
    }
  }

  // Until the modem's next moment or the end of the held port, whichever
  // comes first; -1 when neither is due.
  int WaitMs() const {
    int timeout_ms = -1;
    if (auto due = modem_.NextDueMs()) {
      timeout_ms = static_cast<int>(std::max<std::int64_t>(0, *due - MonotonicMs()));
    }
    if (hold_until_ != 0) {
      const int left = static_cast<int>(std::max<std::int64_t>(0, hold_until_ - MonotonicMs()));
      if (timeout_ms < 0 || left < timeout_ms) timeout_ms = left;
    }
    return timeout_ms;
  }

  // Other programs opening and closing the slave: the first open raises
  // DTR, the last close drops it.
  void TakeOpensAndCloses() {
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch_fd_, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_OPEN) {
        if (others_open_++ == 0) modem_.SetDtr(true, MonotonicMs());
      } else if (event->mask & IN_CLOSE) {
        if (others_open_ > 0 && --others_open_ == 0) HangUpOnClose();
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }

  // The port is closed: the modem hangs up as on a dropped DTR, and what it
  // said that nobody read is gone.
  void HangUpOnClose() {
    modem_.SetDtr(false, MonotonicMs());
    modem_.Advance(MonotonicMs());
    modem_.TakeOutput();
    out_.clear();
    if (ahead_of_flood_ > 0) ahead_of_flood_ = 0;
    tcflush(pty_.slave, TCIFLUSH);
  }

  void ReadFromLine() {
    std::uint8_t buffer[512];
    const ssize_t n = read(pty_.master, buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) modem_.Receive(buffer[i], MonotonicMs());
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      // Cannot happen while our own slave descriptor is open; do not spin.
      usleep(50'000);
    }
  }

  const Settings& settings_;
  const Pty& pty_;
  const int watch_fd_;
  int hold_fd_;               // the holding program's descriptor, -1 when none
  std::int64_t hold_until_;  // 0 when the port is not held
  modemsim::Modem modem_;
  Printer printer_;
  Reporter reporter_;
  std::string out_;                   // what waits for the line
  int others_open_ = 0;               // other programs' opens of the slave
  bool flooding_ = false;             // this call's flood has reached the line
  std::int64_t ahead_of_flood_ = -1;  // bytes to go before its first byte, -1 when none waits
};

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = ParseArguments(argc, argv);
  std::FILE* log = nullptr;
  if (!settings.log_path.empty() && (log = OpenLog(settings.log_path)) == nullptr) return 1;

  Pty pty;
  std::string error;
  if (!OpenPty(pty, error)) return SetUpFailed(error);
  // Our own descriptor was opened before the watch, and the watch is set
  // before anyone can find the link, so every event is another program's
  // open or close.
  const int watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_fd >= 0) inotify_add_watch(watch_fd, pty.slave_name.c_str(), IN_OPEN | IN_CLOSE);

  // Held as another program would hold the line, from before anyone can
  // find the link: a descriptor of its own takes the lock every opener of
  // a serial line asks for, and lets the line go by its close, as that
  // program's end would (so its open and close count as another program's).
  const std::int64_t hold_until = settings.hold_port_ms > 0 ? MonotonicMs() + settings.hold_port_ms : 0;
  int hold_fd = -1;
  if (hold_until != 0) {
    hold_fd = open(pty.slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hold_fd < 0 || flock(hold_fd, LOCK_EX | LOCK_NB) != 0) {
      return SetUpFailed(pty.slave_name + ": " + std::strerror(errno));
    }
  }
  if (!MakeLink(settings.link, pty.slave_name, error)) return SetUpFailed(error);

  const sigset_t during_wait = BlockStopSignals();
  int status = 0;
  {
    Simulator simulator(settings, pty, watch_fd, hold_fd, hold_until, log);
    status = simulator.Run(during_wait);
  }
  RemoveLink(settings.link, pty.slave_name);
  if (watch_fd >= 0) close(watch_fd);
  close(pty.slave);
  close(pty.master);
  if (log) std::fclose(log);
  return status;
}
