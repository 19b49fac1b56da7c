/*
 * Checks the conversion of the analysis's diagnostics to protocol diagnostics by the exact JSON
 * text it yields. Each test diagnostic first passes through the analysis's own publication step
 * over a throwaway database whose files all hold kLines, so offsets become line and character
 * positions. It then goes through to_lsp_diagnostic and dump_json, and the result is compared as
 * one whole string. A second test checks that the list form keeps count and order.
 */
#include "lsp/diagnostic_convert.hpp"

#include "analysis/analysis.hpp"
#include "analysis/analysis_testing.hpp"

#include <gtest/gtest.h>

#include "base/positions.hpp"

#include <string>
#include <vector>

namespace quilm::lsp {
namespace {

using typing::DiagnosticCode;
using typing::Severity;

// Every diagnostic built here says "boom"; a default range turns into the 0:0 to 0:0 range of
// kZeroRange.
typing::Diagnostic diagnostic(DiagnosticCode code, Severity severity,
                          std::optional<typing::DiagnosticData> data = {},
                          typing::DiagnosticRange range = {}) {
  typing::Diagnostic d;
  d.message = "boom";
  d.data = std::move(data);
  d.range = range;
  d.severity = severity;
  d.code = code;
  return d;
}

// The text the diagnostics below lie in: ASCII lines of ten characters and a line feed.
const std::string kLines = "0123456789\n0123456789\n0123456789\n0123456789\n0123456789\n";

// The diagnostic as the analysis publishes it, on a document and frame files that all hold kLines.
analysis::EditorDiagnostic published(const typing::Diagnostic& d) {
  db::Database db;
  db.upsert_source_file("/p/doc.sql", kLines, "/p");
  // Frame files are added too, relative ones as given, so a frame's range can be placed in lines;
  // a frame without a file adds nothing.
  if (const auto* expansions = d.data ? std::get_if<typing::ExpansionFrames>(&*d.data) : nullptr) {
    for (const typing::ExpansionFrame& frame : expansions->frames()) {
      if (frame.file) db.upsert_source_file(*frame.file, kLines, "/p");
    }
  }
  // An empty workspace view and UTF-16 units: on ASCII text these equal the scalar values counted
  // inside, so every offset maps to the same character.
  const analysis::Analysis analysis(db, std::make_shared<const analysis::WorkspaceView>(),
                                    PositionEncoding::Utf16);
  std::vector<analysis::EditorDiagnostic> out =
      analysis::AnalysisTesting::editor_diagnostics(analysis, "/p/doc.sql", {d});
  // One diagnostic in should give one out; if not, at(0) throws and the test fails rather than
  // reading past the end.
  EXPECT_EQ(out.size(), 1u);
  return out.at(0);
}

// One converted diagnostic as it would be written to the editor, for byte-for-byte comparison.
std::string wire(const typing::Diagnostic& d) {
  return lspfw::dump_json(lspfw::Json(to_lsp_diagnostic(published(d))));
}

const std::string kZeroRange =
    R"("range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}})";

// The parameter is the function's name prefixed with p_ and always bound to INTEGER, so `c` gives
// the expected line "in expansion of `c`, `p_c` was bound to INTEGER".
typing::ExpansionFrame frame(std::string function, std::optional<std::filesystem::path> file,
                         std::optional<typing::DiagnosticRange> range) {
  return {function, "p_" + function, "INTEGER", std::move(file), range, {}};
}

// The text the conversion writes, as a message line and as a related entry, in place of eight
// left-out frames; it begins with an ellipsis character.
const std::string kEightOmitted = "\u2026 8 expansions omitted";

// In place of `count` frames left out of a long chain, located at the outermost of them.
typing::ExpansionFrame omitted(std::size_t count, std::filesystem::path file,
                           typing::DiagnosticRange range) {
  // Only file, range and count are set; the function, parameter and bound type stay default.
  typing::ExpansionFrame marker;
  marker.file = std::move(file);
  marker.range = range;
  marker.omitted = count;
  return marker;
}

// The expected strings fix everything: severities 1 to 4 for error, warning, information and hint;
// `code` left out for DiagnosticCode::None; an absent qualifier written as null; and `data` keys
// in alphabetical order, while the outer keys keep their own fixed order.
TEST(DiagnosticConversion, ProducesTheExactProtocolJson) {
  struct Case {
    const char* name;
    typing::Diagnostic input;
    std::string expected;
  };
  const typing::DiagnosticRange range(38, 44);  // 3:5 to 4:0 of kLines
  // In the frame cases the message lists frames from the last given to the first, while `data`
  // keeps them in the given order. Only a frame with an absolute file and a range gets a related
  // entry, and its URI percent-encodes the space. A left-out run becomes one line and one related
  // entry; `data` drops the marker and records its index as omittedAt and its count as
  // omittedFrames.
  const std::vector<Case> cases = {
      {"first code, error, zero range", diagnostic(DiagnosticCode::ParseError, Severity::Error),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"parse-error","source":"quilm","message":"boom"})"},
      {"no code, hint", diagnostic(DiagnosticCode::None, Severity::Hint, std::nullopt, range),
       R"({"range":{"start":{"line":3,"character":5},"end":{"line":4,"character":0}},"severity":4,)"
       R"("source":"quilm","message":"boom"})"},
      {"undefined model: kind is the payload's, not the code's",
       diagnostic(DiagnosticCode::UndefinedModelRef, Severity::Error,
                  typing::UndefinedModelRef{"orders"}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"undefined-model-ref","source":"quilm","message":"boom",)"
           R"("data":{"kind":"undefined-ref","modelName":"orders"}})"},
      {"payload kind without a code",
       diagnostic(DiagnosticCode::None, Severity::Warning, typing::UndefinedModelRef{""}),
       "{" + kZeroRange +
           R"(,"severity":2,"source":"quilm","message":"boom",)"
           R"("data":{"kind":"undefined-ref","modelName":""}})"},
      {"undefined source",
       diagnostic(DiagnosticCode::UndefinedSource, Severity::Error,
                  typing::UndefinedSource{"shop", "items"}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"undefined-source","source":"quilm","message":"boom",)"
           R"("data":{"kind":"undefined-source","sourceName":"shop","tableName":"items"}})"},
      {"cannot infer type",
       diagnostic(DiagnosticCode::CannotInferType, Severity::Warning, typing::CannotInferType{"total"}),
       "{" + kZeroRange +
           R"(,"severity":2,"code":"cannot-infer-type","source":"quilm","message":"boom",)"
           R"("data":{"columnName":"total","kind":"cannot-infer-type"}})"},
      {"undeclared column without qualifier",
       diagnostic(DiagnosticCode::UndeclaredColumn, Severity::Error,
                  typing::UndeclaredColumn{"id", std::nullopt}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"undeclared-column","source":"quilm","message":"boom",)"
           R"("data":{"columnName":"id","kind":"undeclared-column","qualifier":null}})"},
      {"undeclared column with qualifier",
       diagnostic(DiagnosticCode::UndeclaredColumn, Severity::Error,
                  typing::UndeclaredColumn{"id", "o"}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"undeclared-column","source":"quilm","message":"boom",)"
           R"("data":{"columnName":"id","kind":"undeclared-column","qualifier":"o"}})"},
      {"type mismatch",
       diagnostic(DiagnosticCode::TypeMismatch, Severity::Error,
                  typing::TypeMismatch{"amount", "orders", "VARCHAR", "INTEGER"}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"type-mismatch","source":"quilm","message":"boom",)"
           R"("data":{"actualType":"VARCHAR","columnName":"amount","expectedType":"INTEGER",)"
           R"("kind":"type-mismatch","refName":"orders"}})"},
      {"missing seed sidecar, last code",
       diagnostic(DiagnosticCode::MissingSeedSidecar, Severity::Information,
                  typing::MissingSeedSidecar{"/p/seeds/a b.csv", "/p/seeds/a b.yml"}),
       "{" + kZeroRange +
           R"(,"severity":3,"code":"missing-seed-sidecar","source":"quilm","message":"boom",)"
           R"("data":{"csvPath":"/p/seeds/a b.csv","kind":"missing-seed-sidecar","sidecarPath":"/p/seeds/a b.yml"}})"},
      {"no expansion frames",
       diagnostic(DiagnosticCode::ArgTypeMismatch, Severity::Error, typing::ExpansionFrames{}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"arg-type-mismatch","source":"quilm","message":"boom",)"
           R"("data":{"frames":[],"kind":"expansion-frames"}})"},
      // Only b has both a file with a URI form and a range; a has no file, c's file is relative.
      {"expansion frames: innermost line first, related entries only for located frames",
       diagnostic(DiagnosticCode::ArgTypeMismatch, Severity::Error,
                  typing::ExpansionFrames{{frame("a", std::nullopt, range),
                                       frame("b", "/p/fns/b 1.sql", range),
                                       frame("c", "fns/c.sql", range)}}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"arg-type-mismatch","source":"quilm","message":)"
           R"("boom\nin expansion of `c`, `p_c` was bound to INTEGER\nin expansion of `b`, `p_b` was bound to )"
           R"(INTEGER\nin expansion of `a`, `p_a` was bound to INTEGER",)"
           R"("relatedInformation":[{"location":{"uri":"file:///p/fns/b%201.sql","range":{"start":)"
           R"({"line":3,"character":5},"end":{"line":4,"character":0}}},)"
           R"("message":"in expansion of `b`, `p_b` was bound to INTEGER"}],)"
           R"("data":{"frames":[{"boundType":"INTEGER","function":"a","param":"p_a"},)"
           R"({"boundType":"INTEGER","function":"b","param":"p_b"},)"
           R"({"boundType":"INTEGER","function":"c","param":"p_c"}],"kind":"expansion-frames"}})"},
      // The frames left out of a long chain: one line and one related entry in their place, and
      // their count and place among the frames in `data`.
      {"expansion frames with some left out",
       diagnostic(
           DiagnosticCode::ArgTypeMismatch, Severity::Error,
           typing::ExpansionFrames{{frame("a", std::nullopt, range), omitted(8, "/p/fns/b.sql", range),
                                frame("c", std::nullopt, range)}}),
       "{" + kZeroRange +
           R"(,"severity":1,"code":"arg-type-mismatch","source":"quilm","message":)"
           R"("boom\nin expansion of `c`, `p_c` was bound to INTEGER\n)" +
           kEightOmitted +
           R"(\nin expansion of `a`, `p_a` was bound to INTEGER",)"
           R"("relatedInformation":[{"location":{"uri":"file:///p/fns/b.sql","range":{"start":)"
           R"({"line":3,"character":5},"end":{"line":4,"character":0}}},"message":")" +
           kEightOmitted +
           R"("}],)"
           R"("data":{"frames":[{"boundType":"INTEGER","function":"a","param":"p_a"},)"
           R"({"boundType":"INTEGER","function":"c","param":"p_c"}],"kind":"expansion-frames",)"
           R"("omittedAt":1,"omittedFrames":8}})"},
  };
  // SCOPED_TRACE names the failing case in the report; EXPECT_EQ does not stop the loop, so every
  // case is checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire(c.input), c.expected);
  }
}

TEST(DiagnosticConversion, ListsKeepLengthAndOrder) {
  const std::vector<analysis::EditorDiagnostic> input = {
      published(diagnostic(DiagnosticCode::KindMismatch, Severity::Error)),
      published(diagnostic(DiagnosticCode::InvalidModel, Severity::Warning))};
  // The list conversion gives one protocol diagnostic per input, in the same order.
  const std::vector<lspfw::Diagnostic> out = to_lsp_diagnostics(input);
  // ASSERT stops the test before indexing when the length differs.
  ASSERT_EQ(out.size(), 2u);
  // Codes come out as the hyphenated names also seen in the single-diagnostic cases.
  EXPECT_EQ(out[0].code, "kind-mismatch");
  EXPECT_EQ(out[1].code, "invalid-model");
}

}  // namespace
}  // namespace quilm::lsp
