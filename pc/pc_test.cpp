// The PC model on the virtual machine: UART registers, the 8259A and IRQ
// delivery, the FOSSIL driver, the BIOS serial status and the idle calls.
#include "pc/pc.h"

#include <gtest/gtest.h>

#include <memory>

#include "testing/fake_serial_line.h"
#include "pc/fossil.h"
#include "pc/fossil_function.h"
#include "testing/test_machine.h"

namespace platform {
namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kRbr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6;

struct Rig {
  TestMachine tm;
  Pc& pc = tm.machine().pc();

  FakeSerialLine* Attach(int com) {
    auto line = std::make_unique<FakeSerialLine>();
    FakeSerialLine* raw = line.get();
    pc.AttachLine(com, std::move(line));
    return raw;
  }
  // Register access without a safe point, as inside one instruction.
  std::uint8_t In(std::uint16_t port) { return pc.PortIn(port); }
  void Out(std::uint16_t port, std::uint8_t value) { pc.PortOut(port, value); }
  void SetDivisor(std::uint16_t base, std::uint16_t divisor, std::uint8_t lcr) {
    Out(base + kLcr, 0x80);
    Out(base + kRbr, static_cast<std::uint8_t>(divisor & 0xFF));
    Out(base + kIer, static_cast<std::uint8_t>(divisor >> 8));
    Out(base + kLcr, lcr);
  }
  Registers Int14(std::uint16_t ax, std::uint16_t dx, std::uint16_t cx = 0) {
    Registers r;
    r.ax = ax;
    r.dx = dx;
    r.cx = cx;
    pc.Intr(0x14, r);
    return r;
  }
};

// ---- UART presence and registers ----------------------------------------------

TEST(UartTest, ExistsOnlyWhereALineIsAttachedAndOpens) {
  Rig rig;
  FakeSerialLine* com3 = rig.Attach(3);
  FakeSerialLine* com2 = rig.Attach(2);
  com2->can_open = false;  // taken by another program
  for (int base : {0x3F8, 0x2F8, 0x3E8, 0x2E8}) {
    rig.Out(static_cast<std::uint16_t>(base + kLcr), 0x75);
  }
  EXPECT_EQ(rig.In(0x3F8 + kLcr), 0xFF);
  EXPECT_EQ(rig.In(0x2F8 + kLcr), 0xFF);
  EXPECT_EQ(rig.In(0x3E8 + kLcr), 0x75);
  EXPECT_EQ(rig.In(0x2E8 + kLcr), 0xFF);
  EXPECT_TRUE(com3->IsOpen());
  EXPECT_EQ(com3->opens, 1);
  EXPECT_EQ(rig.In(0x3E8 + 7), 0x00);  // the scratch register exists too
  rig.Out(0x3E8 + 7, 0x5A);
  EXPECT_EQ(rig.In(0x3E8 + 7), 0x5A);
  EXPECT_EQ(rig.In(0x300), 0xFF);  // nothing else on the bus
}

TEST(UartTest, ABusyLineIsAskedOncePerProbeAndAgainWhenTimeHasPassed) {
  Rig rig;
  rig.pc.fossil_installed = true;
  FakeSerialLine* com1 = rig.Attach(1);
  com1->can_open = false;  // held by another program
  // A driver's probe: the FOSSIL driver's initialise, then (no driver for
  // the port) the UART's divisor latch, line and modem control.  Asking a
  // busy host line takes milliseconds of its own; the probe is still one.
  EXPECT_NE(rig.Int14(static_cast<std::uint16_t>(FossilFunction::kInitialise) << 8, 0).ax,
            FossilDriver::kSignature);
  rig.tm.clock().Advance(7);
  rig.SetDivisor(kCom1, 48, 0x03);
  rig.Out(kCom1 + kMcr, 0x0B);
  EXPECT_EQ(rig.In(kCom1 + kLsr), 0xFF);
  EXPECT_EQ(com1->open_attempts, 1);

  rig.tm.machine().Delay(1);
  com1->can_open = true;  // the other program let go
  EXPECT_NE(rig.In(kCom1 + kLcr), 0xFF);  // the UART is there now
  EXPECT_EQ(com1->open_attempts, 2);
  EXPECT_TRUE(com1->IsOpen());
}

TEST(UartTest, ARefusalDoesNotHoldForeverInALoopThatNeverWaits) {
  Rig rig;
  FakeSerialLine* com1 = rig.Attach(1);
  com1->can_open = false;
  EXPECT_EQ(rig.In(kCom1 + kLcr), 0xFF);
  com1->can_open = true;
  rig.tm.clock().Advance(99);
  EXPECT_EQ(rig.In(kCom1 + kLcr), 0xFF);  // the same burst: the refusal answers
  EXPECT_EQ(com1->open_attempts, 1);
  rig.tm.clock().Advance(1);
  EXPECT_NE(rig.In(kCom1 + kLcr), 0xFF);
  EXPECT_EQ(com1->open_attempts, 2);
}

TEST(UartTest, TheVirtualMachineHasNoHostDevicesBehindItsPorts) {
  Rig rig;
  EXPECT_EQ(rig.pc.Line(1), nullptr);
  EXPECT_EQ(rig.In(kCom1 + kLcr), 0xFF);
}

TEST(UartTest, TheLineIsSetWhenTheDivisorLatchCloses) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    LineSetting expected;
  };
  const Case cases[] = {
      {48, 0x03, {2400, 8, 'N', 1}},   {384, 0x03, {300, 8, 'N', 1}},
      {1, 0x03, {115200, 8, 'N', 1}},  {2, 0x03, {57600, 8, 'N', 1}},
      {12, 0x1A, {9600, 7, 'E', 1}},   {6, 0x0F, {19200, 8, 'O', 2}},
  };
  for (const Case& c : cases) {
    Rig rig;
    FakeSerialLine* line = rig.Attach(1);
    // The presence probe's pattern alone does not reprogram the line.
    rig.Out(kCom1 + kLcr, 0x75);
    EXPECT_EQ(rig.In(kCom1 + kLcr), 0x75);
    EXPECT_TRUE(line->settings.empty());
    rig.SetDivisor(kCom1, c.divisor, c.lcr);
    ASSERT_EQ(line->settings.size(), 1u) << c.divisor;
    EXPECT_EQ(line->settings[0], c.expected) << c.divisor;
    // Read back through the latch.
    rig.Out(kCom1 + kLcr, static_cast<std::uint8_t>(c.lcr | 0x80));
    EXPECT_EQ(rig.In(kCom1 + kRbr), c.divisor & 0xFF);
    EXPECT_EQ(rig.In(kCom1 + kIer), c.divisor >> 8);
    EXPECT_EQ(rig.In(kCom1 + kLcr), c.lcr | 0x80);
  }
}

TEST(UartTest, ModemControlDrivesTheLineAndLettingAllOutputsDropReleasesIt) {
  Rig rig;
  FakeSerialLine* line = rig.Attach(1);
  rig.SetDivisor(kCom1, 48, 0x03);
  rig.Out(kCom1 + kMcr, 0x0B);
  EXPECT_TRUE(line->dtr);
  EXPECT_TRUE(line->rts);
  EXPECT_EQ(rig.In(kCom1 + kMcr), 0x0B);
  rig.Out(kCom1 + kMcr, 0x0A);
  EXPECT_FALSE(line->dtr);
  EXPECT_TRUE(line->rts);
  rig.Out(kCom1 + kMcr, 0x00);  // how a closed port is left
  EXPECT_FALSE(line->rts);
  EXPECT_FALSE(line->IsOpen());
  // The registers still answer, and restoring LCR does not take the line again.
  rig.Out(kCom1 + kLcr, 0x03);
  EXPECT_EQ(rig.In(kCom1 + kLcr), 0x03);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(line->opens, 1);
  // Raising the outputs again takes the line back with the rate programmed.
  rig.Out(kCom1 + kMcr, 0x0B);
  EXPECT_TRUE(line->IsOpen());
  EXPECT_EQ(line->opens, 2);
  EXPECT_TRUE(line->dtr);
  ASSERT_EQ(line->settings.size(), 2u);
  EXPECT_EQ(line->settings[1], (LineSetting{2400, 8, 'N', 1}));
}

TEST(UartTest, FifoIdentificationShowsOnlyOnA16550A) {
  Rig rig;
  rig.Attach(1);
  rig.Attach(2);
  rig.pc.SetUartFifo(2, false);
  EXPECT_EQ(rig.In(0x3F8 + kIir), 0x01);
  EXPECT_EQ(rig.In(0x2F8 + kIir), 0x01);
  rig.Out(0x3F8 + kIir, 0x01);
  rig.Out(0x2F8 + kIir, 0x01);
  EXPECT_EQ(rig.In(0x3F8 + kIir), 0xC1);
  EXPECT_EQ(rig.In(0x2F8 + kIir), 0x01);
  rig.Out(0x3F8 + kIir, 0x00);
  EXPECT_EQ(rig.In(0x3F8 + kIir), 0x01);
}

TEST(UartTest, ReceivedBytesMoveAtSafePointsAndShowInLineStatus) {
  for (bool fifo : {true, false}) {
    Rig rig;
    FakeSerialLine* line = rig.Attach(1);
    rig.Out(kCom1 + kMcr, 0x0B);
    if (fifo) rig.Out(kCom1 + kIir, 0x01);
    line->FarEndSends("AB");
    EXPECT_EQ(rig.In(kCom1 + kLsr), 0x60);  // nothing received before a safe point
    rig.tm.machine().Poll();
    EXPECT_EQ(rig.In(kCom1 + kLsr), 0x61);
    EXPECT_EQ(rig.In(kCom1 + kRbr), 'A');
    if (!fifo) {
      // A plain RBR holds one byte; the next waits in the line.
      EXPECT_EQ(rig.In(kCom1 + kLsr), 0x60);
      rig.tm.machine().Poll();
    }
    EXPECT_EQ(rig.In(kCom1 + kLsr), 0x61);
    EXPECT_EQ(rig.In(kCom1 + kRbr), 'B');
    EXPECT_EQ(rig.In(kCom1 + kLsr), 0x60);
  }
}

TEST(UartTest, TransmittedBytesGoToTheLineAndWaitInThrWhenItCannotTakeThem) {
  Rig rig;
  FakeSerialLine* line = rig.Attach(1);
  rig.Out(kCom1 + kMcr, 0x0B);
  rig.Out(kCom1 + kRbr, 'A');
  EXPECT_EQ(line->sent, "A");
  line->takes_bytes = false;
  rig.Out(kCom1 + kRbr, 'T');
  EXPECT_EQ(rig.In(kCom1 + kLsr), 0x00);  // THR full, transmitter busy
  line->takes_bytes = true;
  rig.tm.machine().Poll();
  EXPECT_EQ(line->sent, "AT");
  EXPECT_EQ(rig.In(kCom1 + kLsr), 0x60);
  line->output_pending = 3;  // still in the host's buffer
  EXPECT_EQ(rig.In(kCom1 + kLsr), 0x20);
}

TEST(UartTest, ModemStatusFollowsTheLineAndReadingItClearsTheDeltas) {
  Rig rig;
  FakeSerialLine* line = rig.Attach(1);
  line->clear_to_send = false;
  rig.Out(kCom1 + kMcr, 0x0B);
  EXPECT_EQ(rig.In(kCom1 + kMsr), 0x22);  // DSR came up with the line
  EXPECT_EQ(rig.In(kCom1 + kMsr), 0x20);
  line->carrier = true;
  line->clear_to_send = true;
  EXPECT_EQ(rig.In(kCom1 + kMsr), 0xB9);  // DCD, DSR, CTS and their deltas
  EXPECT_EQ(rig.In(kCom1 + kMsr), 0xB0);
  line->carrier = false;
  rig.tm.machine().Poll();  // sampled at a safe point, kept until read
  line->carrier = true;
  rig.tm.machine().Poll();
  EXPECT_EQ(rig.In(kCom1 + kMsr), 0xB8);
}

TEST(UartTest, InterruptIdentificationFollowsThePriorities) {
  Rig rig;
  FakeSerialLine* line = rig.Attach(1);
  rig.Out(kCom1 + kMcr, 0x0B);
  rig.Out(kCom1 + kIir, 0x01);
  rig.Out(kCom1 + kIer, 0x03);  // received data and THR empty
  EXPECT_EQ(rig.In(kCom1 + kIir), 0xC2);
  EXPECT_EQ(rig.In(kCom1 + kIir), 0xC1);  // reading IIR cleared THR empty
  line->FarEndSends("x");
  rig.tm.machine().Poll();
  EXPECT_EQ(rig.In(kCom1 + kIir), 0xC4);
  rig.In(kCom1 + kRbr);
  EXPECT_EQ(rig.In(kCom1 + kIir), 0xC1);
  rig.Out(kCom1 + kRbr, 'y');  // THR empties again at once
  EXPECT_EQ(rig.In(kCom1 + kIir), 0xC2);
}

// ---- 8259A and IRQ delivery -------------------------------------------------------

struct HandlerProbe {
  Pc* pc = nullptr;
  int calls = 0;
  bool interrupts_enabled_inside = true;
  std::uint8_t in_service_inside = 0;
  bool send_eoi = false;
  static void Handle(void* context) {
    auto& probe = *static_cast<HandlerProbe*>(context);
    ++probe.calls;
    probe.interrupts_enabled_inside = probe.pc->InterruptsEnabled();
    probe.in_service_inside = probe.pc->pic_in_service();
    probe.pc->PortIn(kCom1 + kRbr);
    if (probe.send_eoi) probe.pc->PortOut(0x20, 0x20);
  }
};

// COM1 with the received-data interrupt on, OUT2 on, IRQ4 unmasked, the
// vector hooked and a byte waiting in the line.
struct IrqRig : Rig {
  FakeSerialLine* line = Attach(1);
  HandlerProbe probe;
  IrqRig() {
    probe.pc = &pc;
    pc.SetIntVec(0x0C, InterruptVector{&HandlerProbe::Handle, &probe});
    Out(kCom1 + kMcr, 0x0B);
    Out(kCom1 + kIer, 0x01);
    Out(0x21, static_cast<std::uint8_t>(In(0x21) & ~0x10));
    line->FarEndSends("ab");
  }
};

TEST(IrqTest, ARequestRunsTheHandlerOnceUntilItsEndOfInterrupt) {
  IrqRig rig;
  EXPECT_EQ(rig.pc.pic_mask(), 0xA8);
  rig.tm.machine().Poll();
  EXPECT_EQ(rig.probe.calls, 1);
  EXPECT_FALSE(rig.probe.interrupts_enabled_inside);
  EXPECT_EQ(rig.probe.in_service_inside, 0x10);
  EXPECT_TRUE(rig.pc.InterruptsEnabled());  // IRET put IF back
  // The handler left a byte and sent no EOI: IRQ4 stays in service.
  EXPECT_EQ(rig.pc.pic_in_service(), 0x10);
  rig.Out(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(rig.In(0x20), 0x10);
  rig.tm.machine().Poll();
  EXPECT_EQ(rig.probe.calls, 1);
  rig.Out(0x20, 0x20);
  EXPECT_EQ(rig.pc.pic_in_service(), 0x00);
  rig.probe.send_eoi = true;
  rig.tm.machine().Poll();
  EXPECT_EQ(rig.probe.calls, 2);
  EXPECT_EQ(rig.pc.pic_in_service(), 0x00);
  rig.tm.machine().Poll();
  EXPECT_EQ(rig.probe.calls, 2);  // nothing left to receive
}

TEST(IrqTest, NoHandlerRunsWhileAnyGateIsClosed) {
  struct Case {
    const char* name;
    void (*close)(IrqRig&);
  };
  const Case cases[] = {
      {"receive interrupt off", [](IrqRig& r) { r.Out(kCom1 + kIer, 0x00); }},
      {"OUT2 off", [](IrqRig& r) { r.Out(kCom1 + kMcr, 0x03); }},
      {"IRQ masked", [](IrqRig& r) { r.Out(0x21, 0xB8); }},
      {"interrupts disabled", [](IrqRig& r) { r.pc.DisableInterrupts(); }},
      {"vector not hooked", [](IrqRig& r) { r.pc.SetIntVec(0x0C, InterruptVector{}); }},
  };
  for (const Case& c : cases) {
    IrqRig rig;
    c.close(rig);
    rig.tm.machine().Poll();
    EXPECT_EQ(rig.probe.calls, 0) << c.name;
    EXPECT_EQ(rig.pc.pic_in_service(), 0) << c.name;
  }
}

TEST(IrqTest, PortAccessesAreLoggedInOrder) {
  Rig rig;
  rig.Attach(1);
  rig.pc.record_port_accesses = true;
  rig.Out(kCom1 + kLcr, 0x75);
  rig.In(kCom1 + kLcr);
  rig.In(0x2F8 + kLcr);
  rig.Out(0x21, 0x00);
  rig.In(0x21);
  EXPECT_EQ(rig.pc.port_log, (std::vector<Pc::PortAccess>{{0x3FB, 0x75, true},
                                                            {0x3FB, 0x75, false},
                                                            {0x2FB, 0xFF, false},
                                                            {0x21, 0x00, true},
                                                            {0x21, 0x00, false}}));
}

// ---- FOSSIL driver --------------------------------------------------------------------

TEST(FossilTest, InitAnswers1954hOnlyForAPortWhoseLineOpens) {
  struct Case {
    const char* name;
    bool installed;
    bool line_attached;
    bool can_open;
    bool answers;
  };
  const Case cases[] = {
      {"line opens", true, true, true, true},
      {"line taken", true, true, false, false},
      {"no line", true, false, false, false},
      {"no FOSSIL", false, true, true, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.fossil_installed = c.installed;
    FakeSerialLine* line = c.line_attached ? rig.Attach(5) : nullptr;
    if (line) line->can_open = c.can_open;
    Registers r = rig.Int14(0x0400, 4);
    if (c.answers) {
      EXPECT_EQ(r.ax, 0x1954) << c.name;
      EXPECT_EQ(r.bl(), 0x1E) << c.name;
      EXPECT_EQ(r.bh(), 5) << c.name;
      EXPECT_TRUE(line->IsOpen() && line->dtr && line->rts) << c.name;
    } else {
      EXPECT_NE(r.ax, 0x1954) << c.name;
      if (line) {
        EXPECT_FALSE(line->IsOpen()) << c.name;
      }
    }
  }
}

TEST(FossilTest, LineControlByteAndTheExtendedRateCallSetTheLine) {
  struct Case {
    std::uint8_t function;
    std::uint8_t al;
    std::uint16_t cx;
    LineSetting expected;
  };
  const Case cases[] = {
      {0x00, 0x43, 0, {300, 8, 'N', 1}},      {0x00, 0x63, 0, {600, 8, 'N', 1}},
      {0x00, 0x83, 0, {1200, 8, 'N', 1}},     {0x00, 0xA3, 0, {2400, 8, 'N', 1}},
      {0x00, 0xC3, 0, {4800, 8, 'N', 1}},     {0x00, 0xE3, 0, {9600, 8, 'N', 1}},
      {0x00, 0x03, 0, {19200, 8, 'N', 1}},    {0x00, 0x23, 0, {38400, 8, 'N', 1}},
      {0x00, 0xBA, 0, {2400, 7, 'E', 1}},     {0x00, 0xEF, 0, {9600, 8, 'O', 2}},
      {0x1E, 0x03, 5760, {57600, 8, 'N', 1}}, {0x1E, 0x03, 11520, {115200, 8, 'N', 1}},
      {0x1E, 0x03, 1440, {14400, 8, 'N', 1}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.fossil_installed = true;
    FakeSerialLine* line = rig.Attach(1);
    rig.Int14(0x0400, 0);
    Registers r = rig.Int14(static_cast<std::uint16_t>((c.function << 8) | c.al), 0, c.cx);
    ASSERT_EQ(line->settings.size(), 1u) << int{c.al};
    EXPECT_EQ(line->settings[0], c.expected) << int{c.al};
    EXPECT_EQ(r.ax, 0x6008) << int{c.al};  // answered with the status
  }
  Rig rig;
  rig.pc.fossil_installed = true;
  FakeSerialLine* line = rig.Attach(1);
  rig.Int14(0x0400, 0);
  rig.Int14(0x1E03, 0, 0);
  EXPECT_TRUE(line->settings.empty());  // no rate, no change
}

TEST(FossilTest, StatusIsBuiltFromTheLine) {
  struct Case {
    bool carrier;
    const char* waiting;
    int output_pending;
    std::uint16_t status;
  };
  const Case cases[] = {
      {true, "", 0, 0x6088},   {false, "", 0, 0x6008},    {true, "x", 0, 0x6188},
      {true, "", 10, 0x2088},  {false, "", 1024, 0x0008},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.fossil_installed = true;
    FakeSerialLine* line = rig.Attach(2);
    rig.Int14(0x0400, 1);
    line->carrier = c.carrier;
    line->FarEndSends(c.waiting);
    line->output_pending = c.output_pending;
    EXPECT_EQ(rig.Int14(0x0300, 1).ax, c.status);
  }
}

// The function numbers are what a FOSSIL from elsewhere answers to; the
// serial driver calls by these names, so each name must be its number and
// reach the call that number stands for.
TEST(FossilTest, EachNamedFunctionIsItsNumberAndServesItsCall) {
  struct Case {
    FossilFunction function;
    std::uint8_t number;
  };
  const Case cases[] = {
      {FossilFunction::kSetRate, 0x00},      {FossilFunction::kSend, 0x01},
      {FossilFunction::kReceive, 0x02},      {FossilFunction::kStatus, 0x03},
      {FossilFunction::kInitialise, 0x04},   {FossilFunction::kDeinitialise, 0x05},
      {FossilFunction::kDtr, 0x06},          {FossilFunction::kTimerTick, 0x07},
      {FossilFunction::kFlushOutput, 0x08},  {FossilFunction::kPurgeOutput, 0x09},
      {FossilFunction::kPurgeInput, 0x0A},   {FossilFunction::kSendNoWait, 0x0B},
      {FossilFunction::kPeek, 0x0C},         {FossilFunction::kSetAnyRate, 0x1E},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(c.function), c.number);
  EXPECT_EQ(FossilDriver::kHighestFunction, 0x1E);

  auto ax = [](FossilFunction f, std::uint8_t al = 0) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(f) << 8) | al);
  };
  Rig rig;
  rig.pc.fossil_installed = true;
  FakeSerialLine* line = rig.Attach(2);
  EXPECT_EQ(rig.Int14(ax(FossilFunction::kInitialise), 1).ax, 0x1954);
  EXPECT_EQ(rig.Int14(ax(FossilFunction::kTimerTick), 1).ax, 0x121C);
  rig.Int14(ax(FossilFunction::kSend, 'A'), 1);
  EXPECT_EQ(rig.Int14(ax(FossilFunction::kSendNoWait, 'B'), 1).ax, 1);
  EXPECT_EQ(line->sent, "AB");
  EXPECT_EQ(rig.Int14(ax(FossilFunction::kPeek), 1).ax, 0xFFFF);
  rig.Int14(ax(FossilFunction::kDtr, 0), 1);
  EXPECT_FALSE(line->dtr);
  rig.Int14(ax(FossilFunction::kDeinitialise), 1);
  EXPECT_FALSE(line->IsOpen());
}

TEST(FossilTest, BytesDtrAndBuffersGoToTheLineOfThePort) {
  Rig rig;
  rig.pc.fossil_installed = true;
  FakeSerialLine* line = rig.Attach(2);
  rig.Int14(0x0400, 1);
  rig.Int14(0x0141, 1);
  EXPECT_EQ(rig.Int14(0x0B42, 1).ax, 1);
  EXPECT_EQ(line->sent, "AB");
  line->FarEndSends("OK");
  EXPECT_EQ(rig.Int14(0x0C00, 1).ax, 'O');  // peek keeps it
  EXPECT_EQ(rig.Int14(0x0300, 1).ax & 0x0100, 0x0100);
  EXPECT_EQ(rig.Int14(0x0200, 1).ax, 'O');
  EXPECT_EQ(rig.Int14(0x0200, 1).ax, 'K');
  EXPECT_EQ(rig.Int14(0x0C00, 1).ax, 0xFFFF);
  rig.Int14(0x0600, 1);
  EXPECT_FALSE(line->dtr);
  rig.Int14(0x0601, 1);
  EXPECT_TRUE(line->dtr);
  rig.Int14(0x0800, 1);
  rig.Int14(0x0900, 1);
  line->FarEndSends("junk");
  rig.Int14(0x0C00, 1);
  rig.Int14(0x0A00, 1);
  EXPECT_EQ(line->drains, 1);
  EXPECT_EQ(line->output_purges, 1);
  EXPECT_EQ(line->input_purges, 1);
  EXPECT_EQ(rig.Int14(0x0300, 1).ax & 0x0100, 0);  // the peeked byte went too
  rig.Int14(0x06FF, 0x00FF);  // port FFh: nothing
  EXPECT_TRUE(line->dtr);
  // Deinit lets the port go and leaves DTR as it was.
  rig.Int14(0x0500, 1);
  EXPECT_FALSE(line->IsOpen());
  EXPECT_TRUE(line->dtr);
}

TEST(FossilTest, WaitsForALineAreBounded) {
  Rig rig;
  rig.pc.fossil_installed = true;
  FakeSerialLine* line = rig.Attach(1);
  rig.Int14(0x0400, 0);
  line->takes_bytes = false;
  const std::int64_t start = rig.tm.clock().NowMs();
  rig.Int14(0x0141, 0);
  EXPECT_EQ(rig.tm.clock().NowMs() - start, 2000);
  rig.Int14(0x0142, 0);  // a stalled line costs no second wait
  EXPECT_EQ(rig.tm.clock().NowMs() - start, 2000);
  // A byte that arrives during the wait of 02h is taken.
  rig.tm.clock().After(300, [line] { line->FarEndSends("Z"); });
  EXPECT_EQ(rig.Int14(0x0200, 0).ax, 'Z');
  EXPECT_EQ(rig.tm.clock().NowMs() - start, 2300);
  EXPECT_EQ(rig.Int14(0x0200, 0).ax, 0x8000);
  EXPECT_EQ(rig.tm.clock().NowMs() - start, 4300);
}

// ---- BIOS serial service, DOS and the idle calls -----------------------------------

TEST(BiosTest, SerialStatusReadsTheUartOfThePort) {
  Rig rig;
  FakeSerialLine* line = rig.Attach(2);
  rig.Out(0x2F8 + kMcr, 0x0B);
  rig.In(0x2F8 + kMsr);
  line->carrier = true;
  Registers r = rig.Int14(0x0300, 1);
  EXPECT_EQ(r.ah(), 0x60);
  EXPECT_EQ(r.al(), 0xB8);  // DCD with its delta, CTS, DSR
  EXPECT_EQ(rig.Int14(0x0300, 1).al(), 0xB0);
  EXPECT_EQ(rig.Int14(0x0300, 0).ah(), 0x80);  // COM1 has no UART
  EXPECT_NE(rig.Int14(0x0400, 1).ax, 0x1954);  // and no FOSSIL answers
}

TEST(BiosTest, DosIsPlainAndTheIdleCallsGiveTheProcessorAway) {
  Rig rig;
  Registers desqview;
  desqview.ax = 0x2B01;
  desqview.cx = 0x4445;
  desqview.dx = 0x5351;
  rig.pc.Intr(0x21, desqview);
  EXPECT_EQ(desqview.al(), 0xFF);
  Registers date;
  date.ax = 0x2B00;
  date.cx = 1996;
  date.dx = 0x021D;  // 29 February 1996
  rig.pc.Intr(0x21, date);
  EXPECT_EQ(date.al(), 0x00);

  const std::int64_t start = rig.tm.clock().NowMs();
  Registers idle;
  idle.ax = 0x1680;
  rig.pc.Intr(0x2F, idle);
  EXPECT_EQ(idle.ax, 0x1600);
  EXPECT_EQ(rig.tm.clock().NowMs(), start + 1);
  Registers pause;
  pause.ax = 0x1000;
  rig.pc.Intr(0x15, pause);
  EXPECT_EQ(rig.tm.clock().NowMs(), start + 2);
}

TEST(BiosTest, InterruptCallsAreLoggedWithTheRegistersGiven) {
  Rig rig;
  rig.pc.record_interrupts = true;
  Registers r;
  r.ax = 0x1680;
  rig.tm.machine().Intr(0x2F, r);
  ASSERT_EQ(rig.pc.interrupt_log.size(), 1u);
  EXPECT_EQ(rig.pc.interrupt_log[0].first, 0x2F);
  EXPECT_EQ(rig.pc.interrupt_log[0].second.ax, 0x1680);
}

}  // namespace
}  // namespace platform
