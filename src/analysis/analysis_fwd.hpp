// The light door: the names of the analysis side that the edge's server object and headers hold
// or pass by reference (the host behind its lock, the load report, the maps by path, the editor
// forms), declared without the database and the features' work behind them (only their maps by
// path, which are plain containers). Code that asks the analysis anything includes analysis.hpp
// (and, to change it, the host's analysis_host.hpp), which define them.
#pragma once

#include "base/positions.hpp"
#include "features/sections.hpp"

namespace quilm::python {
struct PythonModelCache;
struct PythonModelError;
}  // namespace quilm::python

namespace quilm::analysis {

// The maps by path are the features' own records.
using features::PathHash;
using features::PathMap;
using features::PathSet;

// One Python-model cache per project root.
using PythonCaches = PathMap<python::PythonModelCache>;

class AnalysisHost;
class AnalysisHandle;
template <class T>
struct Pending;
struct LoadReport;
struct EditorLocation;
struct EditorDiagnostic;
struct DocumentPublication;
struct EditorWorkspaceEdit;
struct EditorCodeAction;

}  // namespace quilm::analysis
