/*
 * Runs a private PostgreSQL cluster through child processes of initdb and pg_ctl, and hands out
 * URIs of databases in it. Start makes the folder, runs initdb, appends settings and only then
 * starts the server, which reads them at startup. Data, logs and socket all lie in that one
 * folder, so its path is enough to attach from another process. Ownership decides the cleanup:
 * just the owning object, in the process that built it, stops the server and deletes the folder.
 */
#include "gateway/queue/postgres_server.h"

#include <libpq-fe.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace gateway::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kSuperuser = "gateway";
// Longer than the 30 seconds PgCtl gives pg_ctl, so a slow start normally ends with pg_ctl's own
// message, not with SIGKILL.
constexpr auto kCommandLimit = std::chrono::seconds{60};

bool HasServerTools(const fs::path& bin) {
  return fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && fs::exists(bin / "postgres");
}

// The folder with initdb, pg_ctl and postgres: PIEPOMAT_PG_BINDIR, else
// the newest of Debian's /usr/lib/postgresql/N/bin; empty if there is none.
std::string BinDir() {
  // An empty variable counts as unset. A non-empty one is final: if its folder lacks a tool the
  // result is empty, with no fallback to Debian's folders.
  if (const char* dir = getenv("PIEPOMAT_PG_BINDIR"); dir != nullptr && *dir != '\0') {
    return HasServerTools(dir) ? dir : "";
  }
  std::string best;
  int best_version = -1;
  std::error_code ec;
  // With ec, a missing directory yields an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    // Compared as numbers, so 16 beats 9, which text order would reverse. A name without leading
    // digits counts as 0 and loses to any real version.
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > best_version && HasServerTools(entry.path() / "bin")) {
      best_version = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

bool AsRoot() { return geteuid() == 0; }

// Runs a program of the server's (as nobody when we are root), its output
// into log; throws with the log's end unless it exits 0 within the limit.
void RunServerTool(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argv;
  // setpriv execs the tool in its own place, so the forked pid stays the tool's and the wait and
  // SIGKILL below reach it.
  if (AsRoot()) argv = {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers go into argv's strings, so argv must not change from here until execv.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Opened before setpriv changes the user, so the tool just inherits the descriptors. Appending
    // keeps the output of earlier pg_ctl runs.
    FILE* out = std::fopen(log.c_str(), "a");
    if (out != nullptr) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    execv(cargv[0], cargv.data());
    // Not exit(): the child is a copy of the test process and must not run its exit handlers or
    // flush its buffers a second time.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
  int status = 0;
  // Polled with WNOHANG because waitpid has no time limit of its own.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      throw std::runtime_error(args[0] + " did not finish within a minute");
    }
    usleep(5000);
  }
  // Death by a signal is a failure too; WEXITSTATUS means something only after WIFEXITED.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string tail = text.str();
    // Of a 5000-byte log, bytes 3000 to 4999 remain: the end, where the latest run wrote.
    if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
    throw std::runtime_error(args[0] + " failed:\n" + tail);
  }
}

}  // namespace

std::string PostgresServer::Missing() {
  if (BinDir().empty()) {
    return "PostgreSQL is not installed: no initdb, pg_ctl and postgres in PIEPOMAT_PG_BINDIR or under "
           "/usr/lib/postgresql/*/bin (Debian package postgresql)";
  }
  if (AsRoot() && access(kSetpriv, X_OK) != 0) {
    return "the tests run as root and PostgreSQL refuses to: /usr/bin/setpriv (util-linux) is missing to run it "
           "as nobody";
  }
  return "";
}

std::unique_ptr<PostgresServer> PostgresServer::Start(bool durable) {
  const std::string why = Missing();
  if (!why.empty()) throw std::runtime_error(why);
  // Under /tmp, not the build tree: a socket's path is limited to about
  // 100 bytes.
  std::string pattern = (fs::temp_directory_path() / "piepomat-pg-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so pattern is the folder's path from here on.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Built before the steps that can throw, so that its destructor removes the folder when one
  // does.
  std::unique_ptr<PostgresServer> server(new PostgresServer(pattern, true));
  // Nothing runs yet: a failing initdb must not lead the destructor to call pg_ctl stop.
  server->running_ = false;
  const std::string& folder = server->folder_;
  // initdb runs as nobody and has to write into a folder that mkdtemp opened to its creator alone.
  if (AsRoot() && chown(folder.c_str(), 65534, 65534) != 0) throw std::runtime_error("chown failed");
  const std::string bin = BinDir();
  RunServerTool({bin + "/initdb", "--pgdata=" + folder + "/data", "--username=" + std::string(kSuperuser),
                 "--auth=trust", "--encoding=UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                folder + "/initdb.log");
  {
    // The last entry of a name wins in postgresql.conf, so appended lines override initdb's. The
    // block closes the file before the server reads it.
    std::ofstream conf(folder + "/data/postgresql.conf", std::ios::app);
    conf << "listen_addresses = ''\n"
         << "unix_socket_directories = '" << folder << "'\n"
         << "shared_buffers = 16MB\n"
         << "max_connections = 80\n";
    if (!durable) conf << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\n";
    if (!conf) throw std::runtime_error("cannot write " + folder + "/data/postgresql.conf");
  }
  server->StartAgain();
  return server;
}

std::unique_ptr<PostgresServer> PostgresServer::Attach(const std::string& folder) {
  // Does not contact the server; one that is gone shows at the first connection.
  return std::unique_ptr<PostgresServer>(new PostgresServer(folder, false));
}

PostgresServer::PostgresServer(std::string folder, bool owned)
    : folder_(std::move(folder)), owned_(owned), pid_(getpid()) {}

PostgresServer::~PostgresServer() {
  // After fork() the child holds a copy with owned_ still true; the pid comparison keeps its exit
  // from stopping the parent's server.
  if (!owned_ || getpid() != pid_) return;
  try {
    // No checkpoint is needed for data about to be deleted. A failure is only printed, since an
    // exception must not leave a destructor, and the folder is still removed.
    if (running_) Stop(/*immediate=*/true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stopping the test's PostgreSQL in %s: %s\n", folder_.c_str(), e.what());
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// With --wait, pg_ctl returns once the server accepts connections or has shut down, so callers
// need no polling. mode matters for stop alone.
void PostgresServer::PgCtl(const std::string& action, const std::string& mode) {
  std::vector<std::string> args = {BinDir() + "/pg_ctl", "--pgdata=" + folder_ + "/data", "--wait",
                                   "--timeout=30"};
  if (action == "start") args.push_back("--log=" + folder_ + "/server.log");
  if (action == "stop") args.push_back("--mode=" + mode);
  args.push_back(action);
  RunServerTool(args, folder_ + "/pg_ctl.log");
}

void PostgresServer::Stop(bool immediate) {
  PgCtl("stop", immediate ? "immediate" : "fast");
  // Set after PgCtl returns: if it throws, running_ stays true and the destructor tries again.
  running_ = false;
}

// Reuses the same data and socket folder, so URIs given out before a Stop work again.
void PostgresServer::StartAgain() {
  PgCtl("start");
  running_ = true;
}

std::string PostgresServer::Uri(const std::string& db) const {
  return "postgresql:///" + db + "?host=" + folder_ + "&user=" + kSuperuser;
}

std::string PostgresServer::CreateDatabase() {
  // The counter tells calls in one process apart, the pid processes, and the stamp a reused pid.
  // Pid 4242, stamp 1234567890123 and the first call give queue_4242_567890123_1.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  // Digits and underscores only, made here: safe as an identifier.
  const std::string name = "queue_" + std::to_string(getpid()) + "_" + std::to_string(stamp % 1000000000) + "_" +
                           std::to_string(++counter);
  // CREATE DATABASE needs a session in some existing database, and initdb always makes "postgres".
  PGconn* c = PQconnectdb(Uri("postgres").c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    // Copied first, because PQfinish frees the message; a failed connection must be finished as
    // well.
    const std::string why = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("cannot reach the test's PostgreSQL: " + why);
  }
  // template0 normally takes no connections, so no other session can block the copy as it could
  // with template1.
  PGresult* r = PQexec(c, ("CREATE DATABASE " + name + " TEMPLATE template0").c_str());
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  const std::string why = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
  if (!ok) throw std::runtime_error("CREATE DATABASE " + name + ": " + why);
  return Uri(name);
}

PostgresServer* SharedServer(std::string* why) {
  static std::unique_ptr<PostgresServer> server;
  static std::string missing;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failure is remembered too and later calls repeat its reason
    // instead of trying again.
    tried = true;
    try {
      std::string folder;
      if (const char* state = getenv("PIEPOMAT_TEST_PG_STATE"); state != nullptr) {
        std::ifstream in(state);
        std::getline(in, folder);
      }
      // An unset variable, an unreadable file and an empty first line all end in starting an own
      // server.
      if (!folder.empty()) {
        server = PostgresServer::Attach(folder);
      } else {
        missing = PostgresServer::Missing();
        if (missing.empty()) server = PostgresServer::Start();
      }
    } catch (const std::exception& e) {
      missing = e.what();
    }
  }
  if (why != nullptr) *why = missing;
  return server.get();
}

}  // namespace gateway::testing
