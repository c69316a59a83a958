/*
 * Wakes a default simulator at address 0x10 with its own copies of the 5-baud and read helpers. It
 * checks the sync byte, key byte 2, the echo of the complement 0x75 and the length 13 of the first
 * identification block, then prints the line record and closes.
 */
#include <gtest/gtest.h>
#include <thread>
#include "sim/SimDevice.h"
using namespace std::chrono;
static void FiveBaud(TSimDevice& d, uint8_t a) {
  auto t0 = steady_clock::now();
  d.Escape(escSetBreak);
  for (int i = 1; i <= 9; ++i) {
    std::this_thread::sleep_until(t0 + milliseconds(200 * i));
    bool low = i <= 8 ? !((a >> (i - 1)) & 1) : false;
    d.Escape(low ? escSetBreak : escClrBreak);
  }
  std::this_thread::sleep_until(t0 + milliseconds(1950));
  d.Purge();
}
static std::vector<uint8_t> Read(TSimDevice& d, size_t n, int ms) {
  std::vector<uint8_t> out; auto dl = steady_clock::now() + milliseconds(ms);
  // Reads one byte per call until n bytes arrive or a wait does not return 1.
  while (out.size() < n && d.WaitReadable(dl) == 1) { uint8_t b; if (d.ReadSome(&b, 1) == 1) out.push_back(b); }
  return out;
}
TEST(Smoke, WakeUp) {
  TSimDevice d; ASSERT_EQ(0, d.Open("sim")); TLineSettings s; s.BaudRate = 4800; d.ApplySettings(s);
  FiveBaud(d, 0x10);
  auto r = Read(d, 6, 1500);
  ASSERT_EQ(6u, r.size());
  EXPECT_EQ(0x55, r[0]); EXPECT_EQ(0x8A, r[2]);
  uint8_t c = 0x75; d.WriteSome(&c, 1);
  auto e = Read(d, 1, 500); ASSERT_EQ(1u, e.size()); EXPECT_EQ(0x75, e[0]);
  // first id block: length byte
  auto l = Read(d, 1, 500); ASSERT_EQ(1u, l.size()); EXPECT_EQ(13, l[0]);
  // Each line shows the source, the value and the start time in microseconds modulo 100 s.
  for (auto& b : d.LineRecord()) printf("%d %02X %lld\n", (int)b.Source, b.Value, (long long)duration_cast<microseconds>(b.Start.time_since_epoch()).count()%100000000);
  EXPECT_EQ(0, d.Close());
}
