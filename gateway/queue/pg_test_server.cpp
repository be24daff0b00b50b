// The tests' PostgreSQL as a ctest fixture: "start STATE" makes and starts
// a server and writes its folder into the file STATE, which the tests read
// (PIEPOMAT_TEST_PG_STATE); "stop STATE" stops it and removes everything.
// Where PostgreSQL is not installed, start says why and writes nothing:
// the tests then skip themselves with that reason.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "gateway/queue/postgres_server.h"

using gateway::testing::PostgresServer;

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "start" && std::string(argv[1]) != "stop")) {
    std::cerr << "usage: pg_test_server start|stop STATE-FILE\n";
    return 64;
  }
  const std::string state = argv[2];
  try {
    if (std::string(argv[1]) == "start") {
      std::filesystem::remove(state);
      const std::string missing = PostgresServer::Missing();
      if (!missing.empty()) {
        std::cout << "no PostgreSQL for the tests: " << missing << "\n";
        return 0;
      }
      auto server = PostgresServer::Start();
      std::ofstream out(state);
      out << server->folder() << "\n";
      if (!out) {
        std::cerr << "cannot write " << state << "\n";
        return 1;  // the server is stopped and removed with the object
      }
      server->Release();
      std::cout << "PostgreSQL for the tests in " << server->folder() << "\n";
      return 0;
    }
    std::string folder;
    {
      std::ifstream in(state);
      std::getline(in, folder);
    }
    if (folder.empty()) return 0;
    {
      auto server = PostgresServer::Attach(folder);
      server->Stop(/*immediate=*/true);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::remove(state);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "pg_test_server " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
