// The serial port driver on the virtual machine, with a fake line behind
// the port: the register sequences of direct mode, the FOSSIL calls, the
// receive ring and the program-end hook.
#include "serial/driver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fake_serial_line.h"
#include "testing/test_machine.h"

namespace serial {
namespace {

using platform::FakeSerialLine;
using platform::LineSetting;
using Access = platform::Pc::PortAccess;

// Read entries hold the value the port returned, write entries the value sent, so an expected log
// pins the probe's answers as well as the driver's output.
Access R(std::uint16_t port, std::uint8_t value) { return {port, value, false}; }
Access W(std::uint16_t port, std::uint8_t value) { return {port, value, true}; }

// Does nothing when called. The tests need its address, to see whether vector 0Ch still holds or
// got back what stood there before.
void OtherHandler(void*) {}

// Members are built in this order and destroyed in reverse: m and pc refer into tm, and driver
// keeps a reference to m, so tm must stay first and driver after it.
struct Rig {
  platform::TestMachine tm;
  platform::Machine& m = tm.machine();
  platform::Pc& pc = m.pc();
  Driver driver{m};
  // Not owned: the machine holds the line. Null when the rig was made with com 0.
  FakeSerialLine* line = nullptr;

  // The line and the FOSSIL flag are in place before the driver starts. Recording is switched on
  // later by each test that needs it, so the logs leave out these start-up calls.
  explicit Rig(int com = 1, bool fossil = false) {
    if (com > 0) line = Attach(com);
    pc.fossil_installed = fossil;
    driver.DetectMultitasker();
    driver.InitSerialDriver();
  }
  // The raw pointer is taken before the move, which leaves l empty. It stays usable as long as the
  // machine keeps the line.
  FakeSerialLine* Attach(int com) {
    auto l = std::make_unique<FakeSerialLine>();
    FakeSerialLine* raw = l.get();
    pc.AttachLine(com, std::move(l));
    return raw;
  }
  // The INT 14h calls made since recording began, as AH values.
  std::vector<std::uint8_t> FossilFunctions() const {
    // The log holds every interrupt number, also 21h and 2Fh from the multitasker check, so INT
    // 14h has to be picked out.
    std::vector<std::uint8_t> functions;
    for (const auto& [n, regs] : pc.interrupt_log) {
      if (n == 0x14) functions.push_back(regs.ah());
    }
    return functions;
  }
};

// ---- Direct mode --------------------------------------------------------------

TEST(UartOpenTest, WritesTheRegisterSequenceWithTheDivisorOfTheRate) {
  // The divisor is 115200 / rate, split into two bytes: 2400 gives 48 = 30h, and 300 gives 384 =
  // 0180h, so low 80h and high 01h. For 230400 the integer division would give 0, and 1 is
  // expected instead.
  struct Case {
    std::int32_t rate;
    std::uint8_t low, high;
  };
  const Case cases[] = {{2400, 0x30, 0x00}, {300, 0x80, 0x01}, {115200, 0x01, 0x00},
                        {230400, 0x01, 0x00}};  // past 115200 the fastest divisor
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.record_port_accesses = true;
    ASSERT_TRUE(rig.driver.OpenPort(1, c.rate)) << c.rate;
    // The order matters. Bit 7 of the line control register (3FBh) turns 3F8h and 3F9h into the
    // divisor latch, so 03h (8 data bits, no parity, 1 stop bit) must clear it before 3F9h can
    // serve as interrupt enable. The top two bits of C1h report a working FIFO. IRQ4 is bit 4 of
    // the mask, so B8h becomes A8h, and the UART's receive interrupt is enabled last.
    EXPECT_EQ(rig.pc.port_log,
              (std::vector<Access>{
                  R(0x3F9, 0x00), R(0x3FC, 0x00), R(0x3FB, 0x00),                  // saved
                  W(0x3FB, 0x75), R(0x3FB, 0x75), W(0x3FB, 0x03),                  // probe
                  W(0x3FB, 0x80), W(0x3F8, c.low), W(0x3F9, c.high), W(0x3FB, 0x03),  // rate
                  W(0x3FC, 0x0B),                                                    // DTR RTS OUT2
                  R(0x3FA, 0x01), W(0x3FA, 0x01), R(0x3FA, 0xC1),                  // FIFO
                  R(0x21, 0xB8), W(0x21, 0xA8), W(0x3F9, 0x01)}))                  // IRQ4 on
        << c.rate;
    EXPECT_EQ(rig.driver.state().PortOpen, 1);
    EXPECT_EQ(rig.driver.state().FossilMode, 0);
    EXPECT_TRUE(rig.pc.InterruptsEnabled());
    // The line sees the rate the divisor yields, not the one asked for: the 230400 case runs at
    // 115200.
    EXPECT_EQ(rig.line->settings.back().rate, 115200 / (c.high * 256 + c.low));
    EXPECT_TRUE(rig.line->dtr);
  }
}

TEST(UartOpenTest, AUartWithoutFifoGetsItsIirByteBack) {
  Rig rig;
  rig.pc.SetUartFifo(1, false);
  rig.pc.record_port_accesses = true;
  ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
  // Eleven accesses come before the FIFO step: three saving reads, three for the probe, four for
  // the rate and one for modem control. A change to any of them moves these indexes. Here the
  // read-back is 01h without the top bits, so the byte read first is written back.
  const std::vector<Access> fifo(rig.pc.port_log.begin() + 11, rig.pc.port_log.begin() + 15);
  EXPECT_EQ(fifo, (std::vector<Access>{R(0x3FA, 0x01), W(0x3FA, 0x01), R(0x3FA, 0x01),
                                       W(0x3FA, 0x01)}));
}

TEST(UartOpenTest, PortsUseTheirBaseAndIrq) {
  struct Case {
    std::uint8_t port;
    std::uint16_t base;
    std::uint8_t irq;
  };
  // Ports 1 and 3 share IRQ4, ports 2 and 4 share IRQ3, so the base address is what tells the
  // ports of a pair apart.
  const Case cases[] = {{1, 0x3F8, 4}, {2, 0x2F8, 3}, {3, 0x3E8, 4}, {4, 0x2E8, 3}};
  for (const Case& c : cases) {
    Rig rig(c.port);
    ASSERT_TRUE(rig.driver.OpenPort(c.port, 9600)) << int{c.port};
    EXPECT_EQ(rig.driver.state().BaseAddress, c.base);
    EXPECT_EQ(rig.driver.state().Irq, c.irq);
    EXPECT_EQ(rig.driver.state().PortIndex, c.port - 1);
    // The first interrupt controller delivers IRQ n at vector 8 + n: IRQ4 at 0Ch, IRQ3 at 0Bh.
    const platform::InterruptVector v = rig.pc.GetIntVec(static_cast<std::uint8_t>(8 + c.irq));
    // The receive handler is a static function taking a void pointer, so the vector's context must
    // carry the driver it works for.
    EXPECT_EQ(v.context, &rig.driver) << int{c.port};
    EXPECT_NE(v.handler, nullptr);
    // A clear bit in the mask lets the IRQ through.
    EXPECT_EQ(rig.pc.pic_mask() & (1 << c.irq), 0) << int{c.port};
    EXPECT_EQ(rig.line->settings.back(), (LineSetting{9600, 8, 'N', 1}));
  }
}

TEST(UartOpenTest, APortWithoutUartIsNotOpened) {
  Rig rig(0);
  const platform::InterruptVector before{&OtherHandler, nullptr};
  rig.pc.SetIntVec(0x0C, before);
  rig.pc.record_port_accesses = true;
  EXPECT_FALSE(rig.driver.OpenPort(1, 2400));
  // With no line attached each register reads FFh, so the probe's 75h does not come back. The
  // driver still writes 03h, then stops before the divisor, the interrupt mask and the vector.
  EXPECT_EQ(rig.pc.port_log,
            (std::vector<Access>{R(0x3F9, 0xFF), R(0x3FC, 0xFF), R(0x3FB, 0xFF), W(0x3FB, 0x75),
                                 R(0x3FB, 0xFF), W(0x3FB, 0x03)}));
  EXPECT_EQ(rig.driver.state().PortOpen, 0);
  EXPECT_EQ(rig.pc.GetIntVec(0x0C), before);
  EXPECT_EQ(rig.pc.pic_mask(), 0xB8);
}

TEST(UartOpenTest, PortFiveFailsInDirectModeButOpensWhenTheFossilAnswers) {
  // The port table has four entries, so port 5 has no base address, and the open must fail before
  // it touches a register.
  Rig direct(5);
  direct.pc.record_port_accesses = true;
  EXPECT_FALSE(direct.driver.OpenPort(5, 2400));
  EXPECT_TRUE(direct.pc.port_log.empty());

  Rig fossil(5, true);
  fossil.pc.record_interrupts = true;
  ASSERT_TRUE(fossil.driver.OpenPort(5, 2400));
  EXPECT_EQ(fossil.driver.state().FossilMode, 1);
  ASSERT_EQ(fossil.pc.interrupt_log.size(), 2u);
  // FOSSIL calls count ports from 0, so port 5 goes out as DX = 4. The first call is the init (AH
  // = 04h), the second sets the rate (AH = 00h).
  EXPECT_EQ(fossil.pc.interrupt_log[0].second.ax, 0x0400);
  EXPECT_EQ(fossil.pc.interrupt_log[0].second.dx, 4);
  EXPECT_EQ(fossil.pc.interrupt_log[1].second.ax, 0x00A3);
  EXPECT_EQ(fossil.pc.interrupt_log[1].second.dx, 4);
  EXPECT_TRUE(fossil.line->IsOpen());
}

TEST(UartCloseTest, PutsBackRegistersAndVectorAndLeavesTheIrqMasked) {
  Rig rig;
  // What another program left: registers, an unmasked IRQ4, its own vector.
  rig.pc.PortOut(0x3FB, 0x1B);
  // This reaches the interrupt enable register because 1Bh, written just before, has bit 7 clear;
  // with it set, the byte would go to the divisor latch.
  rig.pc.PortOut(0x3F9, 0x02);
  rig.pc.PortOut(0x21, 0x00);
  const platform::InterruptVector before{&OtherHandler, &rig};
  rig.pc.SetIntVec(0x0C, before);
  ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
  EXPECT_EQ(rig.driver.state().SavedIer, 0x02);
  EXPECT_EQ(rig.driver.state().SavedMcr, 0x00);
  EXPECT_EQ(rig.driver.state().SavedLcr, 0x1B);
  EXPECT_EQ(rig.driver.state().SavedVector, before);
  rig.pc.record_port_accesses = true;
  rig.driver.ClosePort();
  // IRQ4 is masked before the registers go back, so the restored interrupt enable byte cannot
  // raise it in between. The line control byte comes last: until then 03h keeps bit 7 clear, which
  // the write to 3F9h needs. The mask goes from 00h to 10h although IRQ4 was unmasked before the
  // open.
  EXPECT_EQ(rig.pc.port_log, (std::vector<Access>{R(0x21, 0x00), W(0x21, 0x10), W(0x3F9, 0x02),
                                                  W(0x3FC, 0x00), W(0x3FB, 0x1B)}));
  EXPECT_EQ(rig.pc.pic_mask(), 0x10);
  EXPECT_EQ(rig.pc.GetIntVec(0x0C), before);
  EXPECT_EQ(rig.driver.state().PortOpen, 0);
  EXPECT_TRUE(rig.pc.InterruptsEnabled());
  EXPECT_FALSE(rig.line->dtr);
  EXPECT_FALSE(rig.line->IsOpen());
  // A second close touches nothing.
  rig.pc.port_log.clear();
  rig.driver.ClosePort();
  EXPECT_TRUE(rig.pc.port_log.empty());
}

TEST(DirectModeTest, ReceivedBytesComeOutOfTheRingInOrder) {
  Rig rig;
  ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
  rig.line->FarEndSends("OK\r\n");
  EXPECT_FALSE(rig.driver.ByteAvailable());  // nothing before a safe point
  rig.m.Poll();
  std::string got;
  while (rig.driver.ByteAvailable()) got.push_back(static_cast<char>(rig.driver.ReceiveByte()));
  EXPECT_EQ(got, "OK\r\n");
  // Without the end-of-interrupt command the controller would hold back further IRQ4 requests and
  // those of lower priority.
  EXPECT_EQ(rig.pc.pic_in_service(), 0);  // the handler sent its EOI
  rig.line->FarEndSends("xy");
  rig.m.Poll();
  rig.driver.PurgeInput();
  EXPECT_FALSE(rig.driver.ByteAvailable());
  // Checks that the purge leaves the head at the start of the ring, not merely that the ring is
  // empty.
  EXPECT_EQ(rig.driver.state().RingHead, 0);
}

// The array has 8196 places, but one stays free: if head could catch up with tail, a full ring
// would look like an empty one.
TEST(DirectModeTest, TheRingHolds8195BytesAndDropsTheOneThatDoesNotFit) {
  Rig rig;
  ASSERT_TRUE(rig.driver.OpenPort(1, 115200));
  // The values repeat only after 251 bytes, so a lost, doubled or swapped byte shows up in the
  // comparison.
  auto pattern = [](int i) { return static_cast<char>(i * 7 % 251); };
  std::string burst;
  for (int i = 0; i < 8195; ++i) burst.push_back(pattern(i));
  rig.line->FarEndSends(burst);
  // The bound of 1000 polls keeps a failure from hanging the test. The further poll lets the
  // handler take bytes that have left the line but may still wait in the UART.
  for (int i = 0; i < 1000 && !rig.line->incoming.empty(); ++i) rig.m.Poll();
  rig.m.Poll();
  ASSERT_TRUE(rig.line->incoming.empty());
  EXPECT_EQ(rig.driver.state().RingHead, 8195);

  // Three more arrive together; one interrupt: the first is dropped and
  // the other two stay in the UART.
  rig.line->FarEndSends("\x01\x02\x03");
  rig.m.Poll();
  // One step more would wrap the head from 8195 to 0, where the tail stands, and the whole ring
  // would count as empty.
  EXPECT_EQ(rig.driver.state().RingHead, 8195);
  // Bit 0 of the line status register (3FDh) is set while a received byte waits in the UART.
  EXPECT_EQ(rig.pc.PortIn(0x3FD) & 0x01, 0x01);
  EXPECT_TRUE(rig.driver.ByteAvailable());

  std::string got;
  while (rig.driver.ByteAvailable()) got.push_back(static_cast<char>(rig.driver.ReceiveByte()));
  EXPECT_EQ(got, burst);
  // The next interrupts take what waited in the UART into the emptied ring.
  rig.m.Poll();
  got.clear();
  while (rig.driver.ByteAvailable()) got.push_back(static_cast<char>(rig.driver.ReceiveByte()));
  EXPECT_EQ(got, "\x02\x03");
}

TEST(DirectModeTest, CtsIsHonouredOnlyWhileCarrierIsPresent) {
  struct Case {
    bool carrier;
    bool cts;
    bool waits;
  };
  // The missing CTS holds the byte back in the first case alone, where carrier is present. Without
  // carrier the driver sends regardless of CTS.
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
    rig.line->carrier = c.carrier;
    rig.line->clear_to_send = c.cts;
    const std::int64_t start = rig.tm.clock().NowMs();
    // CTS comes up 500 ms later on the test machine's clock, which ends the wait of the blocked
    // SendByte. In the other cases the send is over before that.
    rig.tm.clock().After(500, [&] { rig.line->clear_to_send = true; });
    EXPECT_EQ(rig.driver.ReadyToSend(), !c.waits);
    rig.driver.SendByte('A');
    EXPECT_EQ(rig.line->sent, "A");
    EXPECT_EQ(rig.tm.clock().NowMs() - start >= 500, c.waits)
        << c.carrier << c.cts << " waited " << rig.tm.clock().NowMs() - start;
    EXPECT_EQ(rig.driver.CarrierDetect(), c.carrier);
  }
}

TEST(DirectModeTest, AModemThatNeverClearsToSendHoldsABytesForAMinuteAtMost) {
  Rig rig;
  ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
  rig.line->carrier = true;
  rig.line->clear_to_send = false;
  const std::int64_t start = rig.tm.clock().NowMs();
  rig.driver.SendByte('A');
  EXPECT_EQ(rig.line->sent, "A");
  // The byte goes out although CTS never came. The 10 ms above the minute leave room for the step
  // in which the wait notices its end.
  EXPECT_GE(rig.tm.clock().NowMs() - start, 60000);
  EXPECT_LE(rig.tm.clock().NowMs() - start, 60010);
}

TEST(DirectModeTest, DtrSwitchesWriteTheModemControlRegister) {
  Rig rig;
  ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
  rig.pc.record_port_accesses = true;
  rig.driver.LowerDtr();
  EXPECT_FALSE(rig.line->dtr);
  rig.driver.RaiseDtr();
  EXPECT_TRUE(rig.line->dtr);
  rig.driver.FlushOutput();
  rig.driver.PurgeOutput();
  // 0Bh is DTR (1), RTS (2) and OUT2 (8). LowerDtr clears bit 0 alone, since a PC's UART needs
  // OUT2 to pass its interrupts on. Flush and purge add no entry: in direct mode they touch no
  // port.
  EXPECT_EQ(rig.pc.port_log, (std::vector<Access>{W(0x3FC, 0x0A), W(0x3FC, 0x0B)}));
}

TEST(DirectModeTest, ARateThatIsNotPositiveLeavesTheDivisorAlone) {
  Rig rig;
  rig.pc.record_port_accesses = true;
  // -7936 is what 57600 becomes in a signed 16-bit number (57600 - 65536). The open still
  // succeeds.
  ASSERT_TRUE(rig.driver.OpenPort(1, -7936));
  for (const Access& a : rig.pc.port_log) EXPECT_FALSE(a.port == 0x3FB && a.value == 0x80);
  EXPECT_TRUE(rig.line->settings.empty());
}

// ---- FOSSIL mode ---------------------------------------------------------------

TEST(FossilModeTest, RatesOfTheTableUseItsCodesAndOthersTheExtendedCall) {
  struct Case {
    std::int32_t rate;
    std::uint16_t ax;  // the set-rate call
    std::uint16_t cx;  // checked for 1Eh only
  };
  // The top three bits of AL are the rate code and the low bits 03h mean 8N1: 2400 is code 5,
  // giving A3h, and 19200 is code 0, giving 03h. Rates without a code go through AH = 1Eh with a
  // tenth of the rate in CX, so 57600 becomes 5760.
  const Case cases[] = {
      {300, 0x0043, 0},     {600, 0x0063, 0},      {1200, 0x0083, 0},   {2400, 0x00A3, 0},
      {4800, 0x00C3, 0},    {9600, 0x00E3, 0},     {19200, 0x0003, 0},  {38400, 0x0023, 0},
      {57600, 0x1E03, 5760}, {115200, 0x1E03, 11520}, {14400, 0x1E03, 1440},
  };
  for (const Case& c : cases) {
    Rig rig(1, true);
    rig.pc.record_interrupts = true;
    ASSERT_TRUE(rig.driver.OpenPort(1, c.rate));
    ASSERT_EQ(rig.pc.interrupt_log.size(), 2u) << c.rate;
    const platform::Registers& set = rig.pc.interrupt_log[1].second;
    EXPECT_EQ(set.ax, c.ax) << c.rate;
    EXPECT_EQ(set.dx, 0) << c.rate;
    if (set.ah() == 0x1E) {
      EXPECT_EQ(set.cx, c.cx) << c.rate;
    }
    // The line really runs at the rate.
    ASSERT_EQ(rig.line->settings.size(), 1u);
    EXPECT_EQ(rig.line->settings[0], (LineSetting{c.rate, 8, 'N', 1})) << c.rate;
  }
}

TEST(FossilModeTest, RatesBeyondTheExtendedCallGetItsFastestRate) {
  struct Case {
    std::int32_t rate;
    std::uint16_t cx;
    std::int32_t line_rate;
  };
  // CX has 16 bits: 655359 / 10 = 65535 = FFFFh just fits, while 655360 / 10 = 65536 would wrap to
  // 0. From there on CX stays at FFFFh, and the line runs at 655350.
  const Case cases[] = {
      {655359, 0xFFFF, 655350}, {655360, 0xFFFF, 655350}, {999999, 0xFFFF, 655350},
      {2147483647, 0xFFFF, 655350},
  };
  for (const Case& c : cases) {
    Rig rig(1, true);
    rig.pc.record_interrupts = true;
    ASSERT_TRUE(rig.driver.OpenPort(1, c.rate));
    ASSERT_EQ(rig.pc.interrupt_log.size(), 2u) << c.rate;
    const platform::Registers& set = rig.pc.interrupt_log[1].second;
    EXPECT_EQ(set.ax, 0x1E03) << c.rate;
    EXPECT_EQ(set.cx, c.cx) << c.rate;
    ASSERT_EQ(rig.line->settings.size(), 1u) << c.rate;
    EXPECT_EQ(rig.line->settings[0], (LineSetting{c.line_rate, 8, 'N', 1})) << c.rate;
  }
}

TEST(FossilModeTest, OperationsAreTheFossilFunctions) {
  Rig rig(2, true);
  ASSERT_TRUE(rig.driver.OpenPort(2, 2400));
  rig.pc.record_interrupts = true;
  rig.line->FarEndSends("R");
  EXPECT_TRUE(rig.driver.ByteAvailable());
  EXPECT_EQ(rig.driver.ReceiveByte(), 'R');
  EXPECT_FALSE(rig.driver.ByteAvailable());
  rig.driver.SendByte('S');
  rig.driver.LowerDtr();
  EXPECT_FALSE(rig.line->dtr);
  rig.driver.RaiseDtr();
  rig.driver.FlushOutput();
  rig.driver.PurgeOutput();
  rig.driver.PurgeInput();
  EXPECT_FALSE(rig.driver.CarrierDetect());
  rig.line->carrier = true;
  EXPECT_TRUE(rig.driver.CarrierDetect());
  rig.driver.ClosePort();
  // SendByte accounts for two entries, a status request (03h) to see whether there is room and
  // then the transmit (01h). Each ByteAvailable and CarrierDetect is one 03h, and both DTR
  // switches are 06h.
  EXPECT_EQ(rig.FossilFunctions(),
            (std::vector<std::uint8_t>{0x03, 0x02, 0x03, 0x03, 0x01, 0x06, 0x06, 0x08, 0x09,
                                       0x0A, 0x03, 0x03, 0x05}));
  for (const auto& [n, regs] : rig.pc.interrupt_log) EXPECT_EQ(regs.dx, 1);
  EXPECT_EQ(rig.line->sent, "S");
  EXPECT_EQ(rig.line->drains, 1);
  EXPECT_EQ(rig.line->output_purges, 1);
  EXPECT_EQ(rig.line->input_purges, 1);
  // Deinit keeps DTR: the call itself hangs up before it closes.
  EXPECT_TRUE(rig.line->dtr);
  EXPECT_FALSE(rig.line->IsOpen());
  EXPECT_EQ(rig.driver.state().PortOpen, 0);
  EXPECT_EQ(rig.driver.state().FossilMode, 1);  // kept until the next open
}

TEST(FossilModeTest, AFossilThatDoesNotServeThePortLeavesTheUart) {
  // Installed, but the line does not open: no 1954h, and the UART behind
  // the same line is not there either.
  Rig taken(1, true);
  taken.line->can_open = false;
  EXPECT_FALSE(taken.driver.OpenPort(1, 2400));
  EXPECT_EQ(taken.driver.state().FossilMode, 0);
  // No FOSSIL at all: direct mode.
  Rig none(1, false);
  ASSERT_TRUE(none.driver.OpenPort(1, 2400));
  EXPECT_EQ(none.driver.state().FossilMode, 0);
  EXPECT_EQ(none.driver.state().BaseAddress, 0x3F8);
}

TEST(FossilModeTest, ABusyLineIsAskedOncePerOpenAndTakenAtTheFirstOpenOnceFree) {
  for (const bool fossil : {true, false}) {
    SCOPED_TRACE(fossil ? "FOSSIL" : "direct");
    Rig rig(1, fossil);
    rig.line->can_open = false;  // held by another program
    EXPECT_FALSE(rig.driver.OpenPort(1, 2400));
    EXPECT_EQ(rig.line->open_attempts, 1);  // the FOSSIL and the UART asked once together
    EXPECT_EQ(rig.driver.OpenFailure().kind, platform::LineFailure::kInUse);
    rig.m.Delay(1000);  // the wait between two probes
    EXPECT_FALSE(rig.driver.OpenPort(1, 2400));
    EXPECT_EQ(rig.line->open_attempts, 2);
    rig.m.Delay(1000);
    rig.line->can_open = true;  // the other program let go
    ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
    EXPECT_EQ(rig.line->open_attempts, 3);
    // The failed opens must not settle the driver in direct mode: with a FOSSIL installed, the
    // open that succeeds uses it again.
    EXPECT_EQ(rig.driver.state().FossilMode, fossil ? 1 : 0);
    EXPECT_TRUE(rig.line->IsOpen());
  }
}

TEST(FossilModeTest, ReadyToSendWaitsOnlyWhileTheBufferIsFullAndCarrierIsPresent) {
  struct Case {
    bool carrier;
    int pending;
    bool ready;
  };
  // 1024 pending bytes fill the output buffer, 10 leave room. With carrier gone even a full buffer
  // counts as ready, so a caller does not wait on a dead connection.
  const Case cases[] = {{true, 1024, false}, {false, 1024, true}, {true, 10, true}};
  for (const Case& c : cases) {
    Rig rig(1, true);
    ASSERT_TRUE(rig.driver.OpenPort(1, 2400));
    rig.line->carrier = c.carrier;
    rig.line->output_pending = c.pending;
    EXPECT_EQ(rig.driver.ReadyToSend(), c.ready) << c.carrier << c.pending;
  }
}

// ---- Start-up and the program's end -----------------------------------------------

TEST(LifecycleTest, ThisMachineOffersTheIdleCall) {
  Rig rig(0);
  // The rig has already run the detection once; recording starts here, so the log holds just the
  // second run.
  rig.pc.record_interrupts = true;
  rig.driver.DetectMultitasker();
  EXPECT_EQ(rig.driver.state().MultitaskerKind, 2);
  ASSERT_EQ(rig.pc.interrupt_log.size(), 2u);
  const auto& [dos, date] = rig.pc.interrupt_log[0];
  EXPECT_EQ(dos, 0x21);
  // This is the DOS set-date call with a CX and DX that form no valid date, so plain DOS refuses
  // it and leaves the clock alone.
  EXPECT_EQ(date.ax, 0x2B01);
  EXPECT_EQ(date.cx, 0x4445);
  EXPECT_EQ(date.dx, 0x5351);
  EXPECT_EQ(rig.pc.interrupt_log[1].first, 0x2F);
  EXPECT_EQ(rig.pc.interrupt_log[1].second.ax, 0x1680);
  const std::int64_t start = rig.tm.clock().NowMs();
  rig.driver.ReleaseTimeSlice();
  // One release costs exactly one millisecond of the machine's time.
  EXPECT_EQ(rig.tm.clock().NowMs(), start + 1);
  EXPECT_EQ(rig.pc.interrupt_log.back().second.ax, 0x1680);
  EXPECT_EQ(rig.driver.state().TryFossil, 1);
  EXPECT_EQ(rig.driver.state().HardwareHandshake, 1);
}

TEST(LifecycleTest, AHaltClosesAnOpenPortBeforeTheEarlierHooksRun) {
  for (bool fossil : {false, true}) {
    // No Rig here: the earlier hook must be in place before InitSerialDriver links the driver's
    // own hook in front of it.
    platform::TestMachine tm;
    platform::Machine& m = tm.machine();
    auto owned = std::make_unique<FakeSerialLine>();
    FakeSerialLine* line = owned.get();
    m.pc().AttachLine(1, std::move(owned));
    m.pc().fossil_installed = fossil;
    std::vector<std::string> order;
    bool port_open_for_earlier_hook = true;
    m.exit_proc = [&] {
      order.push_back("earlier hook");
      port_open_for_earlier_hook = line->IsOpen();
    };
    Driver driver(m);
    driver.DetectMultitasker();
    driver.InitSerialDriver();
    // A hook installed after the driver's, as the error reporter's is.
    m.exit_proc = [&, driver_hook = m.exit_proc] {
      order.push_back("later hook");
      // Each hook puts back the one it replaced, which is how the halt gets from this one to the
      // driver's and then to the earlier one.
      m.exit_proc = driver_hook;
    };
    const platform::InterruptVector before{&OtherHandler, nullptr};
    m.pc().SetIntVec(0x0C, before);
    const int code = tm.Run([&] {
      ASSERT_TRUE(driver.OpenPort(1, 2400));
      // The body ends without ClosePort, so the closed port seen below is the work of the driver's
      // exit hook.
      m.Halt(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"later hook", "earlier hook"})) << fossil;
    EXPECT_FALSE(port_open_for_earlier_hook) << fossil;
    EXPECT_EQ(driver.state().PortOpen, 0);
    EXPECT_EQ(m.pc().GetIntVec(0x0C), before) << fossil;
    // Holds in both modes: bit 4 is set again when the UART closes, and the FOSSIL run leaves it
    // as it was.
    EXPECT_EQ(m.pc().pic_mask() & 0x10, 0x10);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_FALSE(m.exit_proc);
  }
}

}  // namespace
}  // namespace serial
