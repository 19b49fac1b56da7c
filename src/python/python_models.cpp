#include "python/python_models.hpp"

namespace quilm::python {

std::string project_context_json(const std::vector<std::filesystem::path>&, const core::Config&) {
  return {};
}

PythonModelCache load_python_cache(const std::filesystem::path&) { return {}; }

PythonModelsResult run_python_models(const std::filesystem::path&, const std::filesystem::path&,
                                     PythonModelCache&, std::string_view) {
  return {};
}

}  // namespace quilm::python
