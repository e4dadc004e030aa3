// The CSV reader: records, quoting, separators and the errors that name their line.
#include "text/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corefit {
namespace {

using text::CsvReading;
using text::ReadCsv;

using Fields = std::vector<std::vector<std::string>>;

// One input that must parse, with everything expected back. Entry i of lines belongs to entry i of
// records, so a new case needs both lists equally long: the loop below indexes the two with the
// same i.
struct CsvCase {
  const char* what;
  std::string text;
  // The separator the reader must work out for itself, since ReadCsv is handed only the text. With
  // both a tab and a comma outside quotes, as in "a\tb,c", the comma wins and the tab stays in the
  // field.
  char separator;
  Fields records;
  std::vector<std::size_t> lines;
};

TEST(ReadCsv, Records) {
  const CsvCase cases[] = {
      {"plain", "a,b\n1,2\n", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"no last line end", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}, {1, 2}},
      {"CR LF and CR", "a,b\r\n1,2\r3,4\r\n", ',', {{"a", "b"}, {"1", "2"}, {"3", "4"}}, {1, 2, 3}},
      {"blank lines skipped", "a\n\n\r\nb\n\n", ',', {{"a"}, {"b"}}, {1, 4}},
      {"empty fields", "a,,c\n,\n", ',', {{"a", "", "c"}, {"", ""}}, {1, 2}},
      {"quotes", "\"a,b\",\"say \"\"hi\"\"\",\"\"\n", ',', {{"a,b", "say \"hi\"", ""}}, {1}},
      {"line end in quotes",
       "\"two\nlines\",x\ny,z\n",
       ',',
       {{"two\nlines", "x"}, {"y", "z"}},
       {1, 3}},
      {"blanks around quotes", " \"a\" ,b\n", ',', {{"a", "b"}}, {1}},
      {"blanks kept unquoted", " a , b\n", ',', {{" a ", " b"}}, {1}},
      {"byte order mark", "\xEF\xBB\xBFname,x\n", ',', {{"name", "x"}}, {1}},
      {"semicolons", "a;b\n0,3;1\n", ';', {{"a", "b"}, {"0,3", "1"}}, {1, 2}},
      {"semicolon only quoted", "\"a;b\",c\n", ',', {{"a;b", "c"}}, {1}},
      {"tabs", "a\tb\n0.3\t\"x,y\"\n", '\t', {{"a", "b"}, {"0.3", "x,y"}}, {1, 2}},
      {"tabs beside commas", "a\tb,c\n", ',', {{"a\tb", "c"}}, {1}},
      {"tab only quoted", "\"a\tb\"\n", ',', {{"a\tb"}}, {1}},
      {"empty", "", ',', {}, {}},
  };
  for (const CsvCase& c : cases) {
    const CsvReading r = ReadCsv(c.text);
    // A failed ASSERT leaves the test here, before the missing table is dereferenced; the size
    // check below likewise guards the indexing.
    ASSERT_TRUE(r.table) << c.what << ": " << r.error.message;
    EXPECT_EQ(r.table->separator, c.separator) << c.what;
    ASSERT_EQ(r.table->records.size(), c.records.size()) << c.what;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(r.table->records[i].fields, c.records[i]) << c.what << " record " << i;
      EXPECT_EQ(r.table->records[i].line, c.lines[i]) << c.what << " record " << i;
    }
  }
}

// A quoting fault yields no table at all, even when earlier records were well formed.
TEST(ReadCsv, QuotingErrorsNameTheLine) {
  const struct {
    std::string text;
    // For an unclosed quote this is the line where the quote opens, 2 in the first case, not the
    // line where the input runs out.
    std::size_t line;
    const char* message;
  } cases[] = {
      {"a,b\n\"open,1\n2\n", 2, "a quoted field is not closed"},
      {"a,b\nx\"y,1\n", 2, "a quote inside a field that does not start with one"},
      {"a\n\n\"a\"b,1\n", 3, "text after the closing quote of a field"},
  };
  for (const auto& c : cases) {
    const CsvReading r = ReadCsv(c.text);
    EXPECT_FALSE(r.table) << c.text;
    EXPECT_EQ(r.error.line, c.line) << c.text;
    EXPECT_EQ(r.error.message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace corefit
