/*
 * Converts analysis editor diagnostics into protocol diagnostics. Each field maps directly except
 * three: severity is shifted by one, the source name is picked from the diagnostic's source, and
 * the key/value data becomes a JSON object. Related places are kept only when their path yields a
 * file URI. to_lsp_diagnostics applies the single conversion to each diagnostic in order.
 */
#include "lsp/diagnostic_convert.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis/analysis_host.hpp"
#include "lspfw/uri.hpp"

namespace quilm::lsp {

namespace {

lspfw::Range to_lsp_range(const EditorRange& range) {
  return lspfw::Range{{range.start.line, range.start.character},
                      {range.end.line, range.end.character}};
}

// Built as a sorted map, so every object goes out with its keys in ascending byte order.
using SortedJson = nlohmann::json;

// Turns one field value into JSON by its held alternative: empty becomes null, text stays a
// string, a count becomes a number, and expansion frames become an array of objects with function,
// param and boundType keys, in frame order.
SortedJson value_json(const analysis::DiagnosticValue& value) {
  struct Visit {
    SortedJson operator()(std::monostate) const { return nullptr; }
    SortedJson operator()(const std::string& text) const { return text; }
    SortedJson operator()(std::size_t count) const { return count; }
    SortedJson operator()(const std::vector<analysis::DiagnosticExpansion>& frames) const {
      SortedJson out = SortedJson::array();
      for (const analysis::DiagnosticExpansion& f : frames)
        out.push_back({{"function", f.function}, {"param", f.param}, {"boundType", f.bound_type}});
      return out;
    }
  };
  return std::visit(Visit{}, value);
}

}  // namespace

lspfw::Diagnostic to_lsp_diagnostic(const analysis::EditorDiagnostic& editor) {
  lspfw::Diagnostic out;
  out.range = to_lsp_range(editor.range);
  // The enum value is shifted up by one, so an enumerator with value 0 goes out as 1.
  out.severity = static_cast<int>(editor.severity) + 1;
  out.code = editor.code;
  // Only the PythonRun source is named quilm-python; every other source goes out as quilm.
  out.source = editor.source == analysis::DiagnosticSource::PythonRun ? "quilm-python" : "quilm";
  out.message = editor.message;
  // With no fields, data is left unset. Because fields are assigned by key, a later field with a
  // repeated key overwrites the earlier one.
  if (!editor.data.empty()) {
    SortedJson data = SortedJson::object();
    for (const analysis::DiagnosticField& field : editor.data)
      data[field.key] = value_json(field.value);
    out.data = lspfw::Json(std::move(data));
  }
  // A related place goes out only on a file with a file URI.
  std::vector<lspfw::DiagnosticRelatedInformation> related;
  for (const analysis::DiagnosticRelated& r : editor.related) {
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(r.place.path))
      related.push_back({lspfw::Location{std::move(*uri), to_lsp_range(r.place.range)}, r.message});
  }
  // related_information stays unset when no related place produced a URI, including when every one
  // was skipped.
  if (!related.empty()) out.related_information = std::move(related);
  return out;
}

std::vector<lspfw::Diagnostic> to_lsp_diagnostics(
    const std::vector<analysis::EditorDiagnostic>& diagnostics) {
  std::vector<lspfw::Diagnostic> out;
  out.reserve(diagnostics.size());
  for (const analysis::EditorDiagnostic& d : diagnostics) out.push_back(to_lsp_diagnostic(d));
  return out;
}
}  // namespace quilm::lsp
