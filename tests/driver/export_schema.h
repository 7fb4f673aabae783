#pragma once

// Checks JSON documents against the export's checked-in JSON Schema
// (docs/export-schema.json) with RapidJSON's schema validator. For tests only.


#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

namespace orvex::driver::testing_support {

inline std::string export_schema_text() {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/docs/export-schema.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parses `json`; returns "" when it is a valid export, else what is wrong.
inline std::string export_schema_violation(const std::string& json) {
  static const rapidjson::SchemaDocument schema = [] {
    rapidjson::Document d;
    d.Parse(export_schema_text().c_str());
    if (d.HasParseError()) throw std::runtime_error("docs/export-schema.json is not JSON");
    return rapidjson::SchemaDocument(d);
  }();
  rapidjson::Document document;
  document.Parse(json.c_str());
  if (document.HasParseError()) {
    return fmt::format("not JSON: {} at offset {}", rapidjson::GetParseError_En(document.GetParseError()),
                       document.GetErrorOffset());
  }
  rapidjson::SchemaValidator validator(schema);
  if (document.Accept(validator)) return "";
  rapidjson::StringBuffer where;
  validator.GetInvalidDocumentPointer().StringifyUriFragment(where);
  return fmt::format("keyword '{}' fails at {}", validator.GetInvalidSchemaKeyword(), where.GetString());
}

}  // namespace orvex::driver::testing_support
