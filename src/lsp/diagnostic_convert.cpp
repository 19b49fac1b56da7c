#include "lsp/diagnostic_convert.hpp"

#include <string>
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

SortedJson data_object(const typing::UndefinedModelRef& d) {
  return {{"kind", "undefined-ref"}, {"modelName", d.model_name}};
}
SortedJson data_object(const typing::UndefinedSource& d) {
  return {{"kind", "undefined-source"}, {"sourceName", d.source_name}, {"tableName", d.table_name}};
}
SortedJson data_object(const typing::CannotInferType& d) {
  return {{"kind", "cannot-infer-type"}, {"columnName", d.column_name}};
}
SortedJson data_object(const typing::UndeclaredColumn& d) {
  return {{"kind", "undeclared-column"},
          {"columnName", d.column_name},
          {"qualifier", d.qualifier ? SortedJson(*d.qualifier) : SortedJson(nullptr)}};
}
SortedJson data_object(const typing::TypeMismatch& d) {
  return {{"kind", "type-mismatch"},
          {"columnName", d.column_name},
          {"refName", d.ref_name},
          {"actualType", d.actual_type},
          {"expectedType", d.expected_type}};
}
// The frames left out of a long chain are no frame here: their count and the place among the
// frames where they stood.
SortedJson data_object(const typing::ExpansionFrames& d) {
  SortedJson frames = SortedJson::array();
  SortedJson object = {{"kind", "expansion-frames"}};
  for (const typing::ExpansionFrame& f : d.frames()) {
    if (f.omitted != 0) {
      object["omittedFrames"] = f.omitted;
      object["omittedAt"] = frames.size();
      continue;
    }
    frames.push_back({{"function", f.function}, {"param", f.param}, {"boundType", f.bound_type}});
  }
  object["frames"] = std::move(frames);
  return object;
}
SortedJson data_object(const typing::MissingSeedSidecar& d) {
  return {{"kind", "missing-seed-sidecar"},
          {"csvPath", d.csv_path.string()},
          {"sidecarPath", d.sidecar_path.string()}};
}

std::string expansion_line(const typing::ExpansionFrame& frame) {
  if (frame.omitted != 0) {
    return "\u2026 " + std::to_string(frame.omitted) +
           (frame.omitted == 1 ? " expansion omitted" : " expansions omitted");
  }
  return "in expansion of `" + frame.function + "`, `" + frame.param + "` was bound to " +
         frame.bound_type;
}

// Outermost expansion first: each frame adds a line to the message and, when it has a place (in
// `places`, innermost first) on a file with a file URI, a related entry.
void describe_expansions(const typing::ExpansionFrames& expansions,
                         const std::vector<std::optional<analysis::EditorLocation>>& places,
                         lspfw::Diagnostic& out) {
  std::vector<lspfw::DiagnosticRelatedInformation> related;
  std::size_t inner = expansions.size();
  expansions.visit_outward_in([&](const typing::ExpansionFrame& frame) {
    std::string line = expansion_line(frame);
    out.message += "\n" + line;
    const std::optional<analysis::EditorLocation>& place =
        --inner < places.size() ? places[inner] : std::nullopt;
    if (!place) return;
    if (std::optional<std::string> uri = lspfw::path_to_file_uri(place->path)) {
      related.push_back(
          {lspfw::Location{std::move(*uri), to_lsp_range(place->range)}, std::move(line)});
    }
  });
  if (!related.empty()) out.related_information = std::move(related);
}

}  // namespace

lspfw::Diagnostic to_lsp_diagnostic(const analysis::EditorDiagnostic& editor) {
  const typing::Diagnostic& diagnostic = editor.diagnostic;
  lspfw::Diagnostic out;
  out.range = to_lsp_range(editor.range);
  out.severity = static_cast<int>(diagnostic.severity) + 1;
  if (std::optional<std::string_view> code = typing::diagnostic_code_name(diagnostic.code)) {
    out.code = std::string(*code);
  }
  out.source = editor.source == analysis::DiagnosticSource::PythonRun ? "quilm-python" : "quilm";
  out.message = diagnostic.message;
  if (diagnostic.data) {
    out.data =
        lspfw::Json(std::visit([](const auto& d) { return data_object(d); }, *diagnostic.data));
    if (const auto* expansions = std::get_if<typing::ExpansionFrames>(&*diagnostic.data)) {
      describe_expansions(*expansions, editor.frame_places, out);
    }
  }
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
