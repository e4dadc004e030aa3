// A catalogue of materials as a CSV file: one header row naming the columns, one material a row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"
#include "fit/input.h"
#include "fit/reading.h"
#include "search/pool.h"
#include "search/search.h"
#include "text/csv.h"

namespace corefit {

// One data row: the material it gives, or why it gives none.
struct BatchRow {
  std::size_t row = 0;  // the line of the file on which the row starts; the header is line 1
  std::string name;     // the name field, empty when there is none
  std::optional<MaterialInput> input;
  std::string error;  // when there is no input: "knee_h: \"x\" is not a number"
  ReadingFault fault = ReadingFault::kNone;  // what kind of fault `error` tells
};

struct BatchReading {
  std::optional<std::vector<BatchRow>> rows;  // in file order; set when the header is usable
  std::string error;                          // else why not ("line 1: no column sat_h")
};

// Reads a catalogue a row at a time, so that a catalogue of any length, or one still being
// written, is read in the memory of one row. The header names the columns of the table of values
// by their keys (fit/input.h: knee_b, knee_h, sat_b, sat_h, loss_p, loss_b, loss_f, and the
// optional density, the core's A, Lm, Lg, N, all four or none, and the further targets) and name
// and curve (a curve file for the row), in any order (case
// does not matter; other columns are ignored), and for each further loss figure n = 2, 3, ... the
// columns loss_pn, loss_bn and loss_fn together (a row whose three cells of a figure are empty
// has fewer figures); a header may give a unit for its column, "loss_p [kW/m3]", which applies
// to the fields of that column without a unit of their own.
// A file whose header is separated by ';' is read with a decimal comma: "0,45" is 0.45, and a
// point only groups digits in threes ("100.000" is 100000); any other point is refused. A row
// fails with a reason when a field is missing, empty or not a value with a fitting unit, when it
// has more non-empty fields than the header, when its curve fails the dialogue's order checks,
// or when the CSV reader refuses it (text/csv.h: a stray quote, a NUL byte, the bounds of a
// row).
class CatalogueReader {
 public:
  // Reads the header at once. An optional value that a row does not give (the core: none of its
  // columns, or all of its cells empty) is taken from `defaults` (batch --core): a row's own
  // values win.
  // A column `curve` names a curve file (app/curve_input.h) for its row, relative to
  // `curve_folder` (the catalogue's folder; empty: the working directory) unless absolute.
  explicit CatalogueReader(text::CsvReader::Source source,
                           std::optional<MaterialInput> defaults = std::nullopt,
                           std::string curve_folder = {});

  // Why the catalogue cannot be read: its header cannot be used ("line 1: the header has no
  // column sat_h"), or a fault ended the text ("line 7: a quoted field is not closed"); empty
  // while it can. Once set, Next gives no more rows.
  const std::string& error() const { return error_; }

  // The next data row in file order, or std::nullopt at the end of the text or at a fault that
  // ends it (error() then says which).
  std::optional<BatchRow> Next();

  // Whether bytes of the text are read but not yet taken: the next row may be there already.
  bool Buffered() const { return csv_.Buffered(); }

  struct Layout;  // where the columns stand (batch.cpp)

 private:
  text::CsvReader csv_;
  std::shared_ptr<const Layout> layout_;
  std::optional<MaterialInput> defaults_;
  std::string curve_folder_;
  std::string error_;
};

// Reads a whole catalogue with CatalogueReader.
BatchReading ReadBatch(std::string_view text);

// The hand-over of FitRows, for any maker of records: record(i, workers) makes the record of row
// i (of `count`) on `workers`, and emit(i, record) takes it on the calling thread in row order,
// each as soon as it and every row before it are done. With more rows to fit (`to_fit`) than
// workers, whole rows run side by side, one on each worker with a pool of its own of one worker;
// otherwise the rows are made one after another, each on every worker.
template <class Record, class Emit>
void HandOverInOrder(std::size_t count, std::size_t to_fit, WorkerPool& pool, Record&& record,
                     Emit&& emit) {
  if (to_fit > pool.workers()) {
    RunInOrder(
        pool, count,
        [&](std::size_t i) {
          WorkerPool serial(1);
          return record(i, serial);
        },
        emit);
  } else {
    for (std::size_t i = 0; i < count; ++i) emit(i, record(i, pool));
  }
}

// Fits the rows of a catalogue on `pool` and hands each row's record to emit(i, record) in row
// order (i indexes `rows`), each as soon as it and every row before it are done, on the calling
// thread (HandOverInOrder). The records are the same either way: a fit does not depend on its
// number of workers. `options` is each row's FitOptions (refining, which --grid leaves out),
// `circuit` its circuit options (--at, ...).
template <class Emit>
void FitRows(const std::vector<BatchRow>& rows, WorkerPool& pool, const FitOptions& options,
             const CircuitOptions& circuit, Emit&& emit) {
  const auto record = [&rows, &options, &circuit](std::size_t i, WorkerPool& workers) {
    MaterialRecord r;
    r.row = rows[i].row;
    r.name = rows[i].name;
    if (rows[i].input) {
      r.fit = FitMaterial(*rows[i].input, workers, options, circuit);
    } else {
      r.error = rows[i].error;
    }
    return r;
  };
  const auto to_fit = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const BatchRow& row) { return row.input; }));
  HandOverInOrder(rows.size(), to_fit, pool, record, emit);
}

}  // namespace corefit
