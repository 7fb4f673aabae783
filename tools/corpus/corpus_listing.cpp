/*
 * Expands the paths of the command line into one sorted list of snapshots, each with a flat file
 * name for its results. Directories are walked by add_directory and files are taken as given;
 * list_corpus then sorts, drops repeats and refuses name clashes.
 */
#include "corpus/corpus_listing.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace orvex::corpus {
namespace {

namespace fs = std::filesystem;

runtime::FatalError read_error(const std::string& path, const std::error_code& error) {
  return runtime::FatalError("read " + path, {runtime::os_error_message(error.value())});
}

// Adds the snapshots under the directory `root` to `items`.
runtime::FatalResult<void> add_directory(const std::string& root, std::vector<CorpusItem>& items) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    std::error_code kind_error;
    // Links to regular files count, and an entry whose kind cannot be read is skipped. A directory
    // named x.json is skipped too, but the iterator still descends into it.
    if (!it->is_regular_file(kind_error)) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    items.push_back({.path = it->path().generic_string(), .name = results_name(relative)});
  }
  if (error) return tl::unexpected(read_error(root, error));
  return {};
}

}  // namespace

std::string results_name(const std::string& relative) {
  std::string name;
  for (char c : relative) {
    // Escaping "%" as well keeps names apart: "a/b.json" becomes "a%2Fb.json", while a file really
    // called "a%2Fb.json" becomes "a%252Fb.json".
    if (c == '%') {
      name += "%25";
    } else if (c == '/') {
      name += "%2F";
    } else {
      name += c;
    }
  }
  if (!name.ends_with(".json")) name += ".json";
  return name;
}

runtime::FatalResult<std::vector<CorpusItem>> list_corpus(const std::vector<std::string>& paths) {
  std::vector<CorpusItem> items;
  for (const std::string& path : paths) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error) return tl::unexpected(read_error(path, error));
    if (fs::is_directory(status)) {
      if (runtime::FatalResult<void> added = add_directory(path, items); !added) return tl::unexpected(added.error());
    } else {
      items.push_back({.path = path, .name = results_name(fs::path(path).filename().string())});
    }
  }
  std::sort(items.begin(), items.end(), [](const CorpusItem& a, const CorpusItem& b) { return a.path < b.path; });
  // unique only merges neighbours, so it relies on the sort. Giving both c and c/a.json finds
  // c/a.json twice and keeps one.
  items.erase(std::unique(items.begin(), items.end(),
                          [](const CorpusItem& a, const CorpusItem& b) { return a.path == b.path; }),
              items.end());
  if (items.empty()) return runtime::fatal(fmt::format("no snapshots (*.json) in {}", fmt::join(paths, " ")));
  // Catches x/a.json and y/a.json given as files: both are named "a.json" and would overwrite each
  // other's results. The map points into `items`, which must not change from here on.
  std::map<std::string, const CorpusItem*> by_name;
  for (const CorpusItem& item : items) {
    const auto [at, added] = by_name.emplace(item.name, &item);
    if (!added) {
      return runtime::fatal(
          fmt::format("{} and {} would keep their results under the same name {}", at->second->path, item.path, item.name));
    }
  }
  return items;
}

}  // namespace orvex::corpus
