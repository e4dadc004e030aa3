// A catalogue read as batch rows: the columns by their keys in any order, units in fields and
// headers, the decimal comma, and the rows and headers that cannot be used; and the hand-over of
// the rows' records in row order.
#include "app/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace corefit {
namespace {

TEST(ReadBatch, ColumnsInAnyOrderWithUnits) {
  const BatchReading r = ReadBatch(
      "Loss_F [kHz], loss_b [mT],loss_p,sat_h,sat_b,knee_h,knee_b,maker,NAME\n"
      "100,200,100 kW/m3,200,0.45,20,0.3,someone,ferrite\n"
      "0.05,1500,10000,2500,1.7,150,1.3,,\n");
  ASSERT_TRUE(r.rows) << r.error;
  ASSERT_EQ(r.rows->size(), 2u);
  const BatchRow& ferrite = (*r.rows)[0];
  ASSERT_TRUE(ferrite.input) << ferrite.error;
  EXPECT_EQ(ferrite.row, 2u);
  EXPECT_EQ(ferrite.name, "ferrite");
  EXPECT_EQ(ferrite.input->knee_b.value, 0.3f);
  EXPECT_EQ(ferrite.input->knee_h.value, 20.0f);
  EXPECT_EQ(ferrite.input->sat_b.value, 0.45f);
  EXPECT_EQ(ferrite.input->sat_h.value, 200.0f);
  EXPECT_EQ(ferrite.input->loss_p.value, 100000.0f);
  EXPECT_EQ(ferrite.input->loss_b.value, 0.2f);
  EXPECT_EQ(ferrite.input->loss_f.value, 100000.0f);
  EXPECT_EQ(ferrite.input->loss_f.text, "100 kHz");
  EXPECT_EQ(ferrite.input->loss_p.text, "100 kW/m3");
  const BatchRow& steel = (*r.rows)[1];
  ASSERT_TRUE(steel.input) << steel.error;
  EXPECT_EQ(steel.name, "");
  EXPECT_EQ(steel.input->loss_f.value, 50.0f);
  EXPECT_EQ(steel.input->loss_b.value, 1.5f);
}

TEST(ReadBatch, RowsThatCannotBeFitted) {
  const char* header = "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n";
  const struct {
    std::string row;
    const char* reason;
  } cases[] = {
      {"a,0.3,20,0.45,200,100000,0.2", "loss_f: the field is missing"},
      {"a,0.3,20,0.45,200,100000,0.2,", "loss_f: no value given"},
      {"a,0.3,20,0.45,200,100000,0.2,1e5,extra", "the row has 9 fields, the header 8"},
      {"a,0.3,x,0.45,200,100000,0.2,1e5", "knee_h: \"x\" is not a number"},
      {"a,0.3,20,0.45,200,100000,0.2 A/m,1e5", "loss_b: unknown unit \"A/m\""},
      {"a,0.45,20,0.3,200,100000,0.2,1e5",
       "the saturation induction 0.3 is below the knee induction 0.45"},
      {"a,0.3,200,0.45,20,100000,0.2,1e5", "the saturation field 20 is below the knee field 200"},
      {"a,300 mT,20,0.2 T,200,100000,0.2,1e5",
       "the saturation induction 0.2 T is below the knee induction 300 mT"},
      {"a,0.3,20,0.45,200,100000,0.2,1e5,,", ""},  // empty trailing fields are not a fault
      {"a,0.3,20,0.3,20,1,1,1", ""},               // equal points pass, as in the dialogue
      // Values no datasheet holds, named by their column.
      {"a,0.3,20,0.45,200,100000,0.2,0", "loss_f: the frequency \"0\" is zero"},
      {"a,0.3,-20,0.45,200,100000,0.2,1e5", "knee_h: the knee field \"-20\" is negative"},
      {"a,0.3,20,4500 mT,200,100000,0.2,1e5",
       "sat_b: the saturation induction \"4500 mT\" (4.5 T) is above 3 T"},
      {"a,0.3,20,0.45,200,1e-60,0.2,1e5", "loss_p: the core loss \"1e-60\" rounds to zero"},
      {"a,0.3,20,0.45,200,1.3 W/kg,0.2,1e5", "loss_p: \"1.3 W/kg\" is a loss per mass"},
  };
  for (const auto& c : cases) {
    const BatchReading r = ReadBatch(std::string(header) + c.row + "\n");
    ASSERT_TRUE(r.rows) << r.error;
    ASSERT_EQ(r.rows->size(), 1u);
    const BatchRow& row = r.rows->front();
    EXPECT_EQ(row.row, 2u);
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(row.input) << c.row << ": " << row.error;
    } else {
      EXPECT_FALSE(row.input) << c.row;
      EXPECT_NE(row.error.find(c.reason), std::string::npos) << c.row << ": " << row.error;
    }
  }
}

TEST(ReadBatch, ADensityColumnForLossesPerMass) {
  const BatchReading r = ReadBatch(
      "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,density [g/cm3]\n"
      "steel,1.3,150,1.7,2500,1.3 W/kg,1.5,50,7.65\n"
      "ferrite,0.3,20,0.45,200,100 kW/m3,0.2,1e5,\n"
      "bad,1.3,150,1.7,2500,1.3 W/kg,1.5,50,-7\n");
  ASSERT_TRUE(r.rows) << r.error;
  ASSERT_EQ(r.rows->size(), 3u);
  const BatchRow& steel = (*r.rows)[0];
  ASSERT_TRUE(steel.input) << steel.error;
  ASSERT_TRUE(steel.input->density);
  EXPECT_EQ(steel.input->density->value, 7650.0f);
  EXPECT_EQ(steel.input->loss_p.value, 9945.0f);
  const BatchRow& ferrite = (*r.rows)[1];
  ASSERT_TRUE(ferrite.input) << ferrite.error;
  EXPECT_FALSE(ferrite.input->density);
  EXPECT_EQ((*r.rows)[2].error,
            "density: the density \"-7 g/cm3\" is negative: it must be above zero");
}

TEST(ReadBatch, DecimalCommaWithSemicolons) {
  const BatchReading r = ReadBatch(
      "name;knee_b;knee_h;sat_b;sat_h;loss_p;loss_b;loss_f\r\n"
      "f;0,3;20;0,45;200;1,5E5;0,2;100000\r\n");
  ASSERT_TRUE(r.rows) << r.error;
  const BatchRow& row = r.rows->front();
  ASSERT_TRUE(row.input) << row.error;
  EXPECT_EQ(row.input->knee_b.value, 0.3f);
  EXPECT_EQ(row.input->sat_b.value, 0.45f);
  EXPECT_EQ(row.input->loss_p.value, 150000.0f);
  EXPECT_EQ(row.input->knee_b.text, "0,3");
}

TEST(ReadBatch, TabsLikeCommas) {
  // A table pasted from a spreadsheet: tabs between the fields, decimal points.
  const BatchReading r = ReadBatch(
      "name\tknee_b\tknee_h\tsat_b\tsat_h\tloss_p [kW/m3]\tloss_b\tloss_f\n"
      "MnZn, power\t0.3\t20\t0.45 T\t200\t100\t0.2\t100 kHz\n");
  ASSERT_TRUE(r.rows) << r.error;
  const BatchRow& row = r.rows->front();
  ASSERT_TRUE(row.input) << row.error;
  EXPECT_EQ(row.name, "MnZn, power");
  EXPECT_EQ(row.input->knee_b.value, 0.3f);
  EXPECT_EQ(row.input->sat_b.value, 0.45f);
  EXPECT_EQ(row.input->loss_p.value, 100000.0f);
  EXPECT_EQ(row.input->loss_f.value, 100000.0f);
}

TEST(ReadBatch, UnusableHeaders) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "no header row"},
      {"\n\n", "no header row"},
      {"name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b\n", "no column loss_f"},
      {"knee_b,knee_h\n", "no column sat_b, sat_h, loss_p, loss_b, loss_f"},
      {"name,name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n", "name appears twice"},
      {"name [T],knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n", "name takes no unit"},
      {"name,knee_b [T,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n", "does not end with ]"},
      {"name,knee_b [A/m],knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n",
       "unknown unit \"A/m\" for the column knee_b"},
      {"name,\"knee_b\nx\n", "line 1: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    const BatchReading r = ReadBatch(c.text);
    EXPECT_FALSE(r.rows) << c.text;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << ": " << r.error;
  }
}

// Each record is handed on as soon as it and every row before it are done, not when the whole
// group of rows is: a row made on one of the pool's threads waits for every row before it to be
// handed on, which a hand-over held back until all rows are done never does, so that the row
// gives up after ten seconds and the test fails then instead of hanging. The calling thread
// hands the records on between its own rows, so its rows never wait for that; its first row
// waits (at most five seconds) for a pool thread to take a row, so that some row is made there.
TEST(HandOverInOrder, EachRecordAsSoonAsItAndTheRowsBeforeItAreDone) {
  using Clock = std::chrono::steady_clock;
  const std::thread::id caller = std::this_thread::get_id();
  WorkerPool pool(3);
  const std::size_t count = 24;
  std::atomic<std::size_t> emitted{0};
  std::atomic<int> on_pool{0};
  std::atomic<bool> gave_up{false};
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
  const Clock::time_point no_pool = Clock::now() + std::chrono::seconds(5);
  std::vector<std::size_t> order;
  HandOverInOrder(
      count, count, pool,
      [&](std::size_t i, WorkerPool&) {
        if (std::this_thread::get_id() == caller) {
          while (on_pool.load() == 0 && Clock::now() < no_pool) std::this_thread::yield();
          return i;
        }
        ++on_pool;
        while (emitted.load() < i && !gave_up.load()) {
          if (Clock::now() > give_up) gave_up = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return i;
      },
      [&](std::size_t i, std::size_t record) {
        order.push_back(record);
        emitted = i + 1;
      });
  EXPECT_GT(on_pool.load(), 0) << "no row was made on the pool's threads within five seconds";
  EXPECT_FALSE(gave_up.load()) << "a row waited ten seconds for the rows before it to be handed on";
  std::vector<std::size_t> in_order(count);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(order, in_order);
}

}  // namespace
}  // namespace corefit
