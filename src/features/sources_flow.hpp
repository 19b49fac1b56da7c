// New entries for the parts of a sources text written in flow style (`shop: {tables: {orders:
// {columns: [{name: id}]}}}`): a table, a source or a column is written into its bracketed
// collection in that same style, at its end. Lines added below such a collection would not join
// it: a second key of the source's name would replace the first, tables and all. Each insertion is
// read back before it is offered; one that does not read as the sources before plus the new entry
// is no insertion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilm::features {

// Insert `text` at byte `offset` of the sources text.
struct YamlTextInsertion {
  std::uint32_t offset = 0;
  std::string text;
  friend bool operator==(const YamlTextInsertion&, const YamlTextInsertion&) = default;
};

// The table `table` with the one column `id`: into the flow `tables:` of `source`, or as a
// `tables:` entry of the flow mapping of `source`; with `source` itself into a flow `sources:`
// mapping when no source of that name is declared. None when the place is not written in flow
// style, the table is declared already, or the text does not read.
std::optional<YamlTextInsertion> flow_table_insertion(std::string_view text,
                                                      const std::string& source,
                                                      const std::string& table);

// The column `column` at the end of the flow `columns:` of `table` (in `source`, else in the first
// source declaring the table), or as a `columns:` entry of the table's flow mapping.
std::optional<YamlTextInsertion> flow_column_insertion(std::string_view text,
                                                       const std::string& column,
                                                       const std::optional<std::string>& source,
                                                       const std::string& table);

}  // namespace quilm::features
