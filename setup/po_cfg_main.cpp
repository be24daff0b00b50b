// PO-CFG, the setup program of PiepOmat.
#include <cstdlib>

#include "host/host_machine.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
  auto m = platform::MakeHostMachine(argc, argv);
  const int code = setup::RunPoCfg(*m);
  // After a crash the run was reported, but the frames the crash left
  // behind were never unwound: nothing more of them is run, not even the
  // destructors and end-of-process hooks that would stand on them.
  if (m->Crashed()) std::_Exit(code);
  return code;
}
