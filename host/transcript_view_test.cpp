// The plain transcript as a person at a terminal without cursor control
// reads it: prompts seen while the program waits, a line input's value and
// the keys typed into it, and lines that end where the screen's lines end.
#include "host/transcript_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/console.h"

namespace platform {
namespace {

// One step of a program's output and what the transcript has written once
// it is done (everything since the step before).
struct Step {
  enum Kind { kWrite, kWaitForKey, kField, kFieldEntered, kFinish } kind;
  std::string text;  // CP437: written at the cursor, or the field's text
  std::string out;   // UTF-8
};

struct TranscriptCase {
  const char* name;
  std::vector<Step> steps;
};

std::string Drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(TranscriptView, ShowsPromptsAndLineInputsAsAPersonTypes) {
  using S = Step;
  const std::vector<TranscriptCase> cases = {
      {"a prompt is seen while the program waits for a key",
       {{S::kWrite, " Auswahl > ", ""},
        {S::kWaitForKey, "", " Auswahl > "},
        {S::kWrite, "\r\n", "\n"}}},
      {"the proposed value shows with its prompt, typed keys are echoed, Enter ends the line",
       {{S::kWrite, "\r\n Nachricht : ", "\n"},
        {S::kField, "4711", ""},
        {S::kWaitForKey, "", " Nachricht : 4711"},
        {S::kField, "47114", ""},
        {S::kWaitForKey, "", "4"},
        {S::kField, "471142", ""},
        {S::kWaitForKey, "", "2"},
        {S::kFieldEntered, "471142", "\n"},
        // The call's first line goes below the field, not over it.
        {S::kWrite, "\rRufe 7654321 an und \x81" "bermittle 471142.", ""},
        {S::kWrite, "\r\n", "Rufe 7654321 an und übermittle 471142.\n"}}},
      {"a field emptied by ESC starts its line again",
       {{S::kWrite, " Scall-Nummer : ", ""},
        {S::kField, "1234567", ""},
        {S::kWaitForKey, "", " Scall-Nummer : 1234567"},
        {S::kField, "", ""},
        {S::kWaitForKey, "", "\n Scall-Nummer : "},
        {S::kField, "7", ""},
        {S::kWaitForKey, "", "7"},
        {S::kFieldEntered, "7", "\n"},
        // The line end right behind the field adds no empty line; the next does.
        {S::kWrite, "\r\n", ""},
        {S::kWrite, "\r\n", "\n"}}},
      {"keys that came together show the field's last text only",
       {{S::kWrite, " Scall-Nummer : ", ""},
        {S::kField, "1234567", ""},
        {S::kField, "", ""},
        {S::kField, "7654321", ""},
        {S::kFieldEntered, "7654321", " Scall-Nummer : 7654321\n"}}},
      {"a shorter text by Backspace is written again whole",
       {{S::kWrite, " PIN : ", ""},
        {S::kField, "****", ""},
        {S::kWaitForKey, "", " PIN : ****"},
        {S::kField, "***", ""},
        {S::kFieldEntered, "***", "\n PIN : ***\n"}}},
      {"a shown prompt written over is written again whole",
       {{S::kWrite, "Taste > ", ""},
        {S::kWaitForKey, "", "Taste > "},
        {S::kWrite, "\rFertig. ", ""},
        {S::kWrite, "\r\n", "\nFertig.\n"}}},
      {"a countdown without a key wait stays one line",
       {{S::kWrite, "Warte 9 Sekunden ...", ""},
        {S::kWrite, "\rWarte 8 Sekunden ...", ""},
        {S::kWrite, "\r\n", "Warte 8 Sekunden ...\n"}}},
      {"a shown line is ended at the end of the run",
       {{S::kWrite, " Auswahl > ", ""},
        {S::kWaitForKey, "", " Auswahl > "},
        {S::kFinish, "", "\n"}}},
  };
  for (const TranscriptCase& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    {
      Console console;
      TranscriptView view(fds[1]);
      view.Attach(console);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        switch (s.kind) {
          case Step::kWrite:
            console.Write(s.text);
            break;
          case Step::kWaitForKey:
            view.WaitingForKey(console);
            break;
          case Step::kField:
          case Step::kFieldEntered:
            view.LineInput(s.text, s.kind == Step::kFieldEntered);
            break;
          case Step::kFinish:
            view.Finish(console);
            break;
        }
        EXPECT_EQ(Drain(fds[0]), s.out) << c.name << ", step " << i + 1;
      }
    }
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace platform
