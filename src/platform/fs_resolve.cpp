// Path resolution on the HostNames of a system: the walk over a DOS path's
// components, the bases it is tried from, and the DOS form of the working
// directory.
#include "platform/fs_resolve.h"

#include <algorithm>
#include <vector>

#include "platform/dos_rules.h"

namespace vorlix {

namespace {

size_t root_length(const std::string& path) {
  return host_root_length(path);
}

// The root of an absolute host path ("/", "C:/").
std::string root_of(const std::string& path) {
  std::string root = path.substr(0, root_length(path));
  // A root without its slash gets one, so "C:" becomes "C:/"; a relative path, whose root is
  // empty, yields "/".
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

bool is_root(const std::string& path) {
  return !path.empty() && path.back() == '/' && root_length(path) == path.size();
}

// Cutting at the last slash gives "/a" for "/a/b", but "/a" and "C:/x" keep their root's slash and
// give "/" and "C:/". A path without a slash comes back unchanged, so a loop that climbs with this
// must test for that itself.
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  if (slash < root_length(path)) return root_of(path);
  return path.substr(0, slash);
}

// "/a/./b/../c/" -> "/a/c", lexically; the root ("C:/") is kept.
std::string normalize_host(std::string_view whole) {
  const std::string root = root_of(std::string(whole));
  std::string_view path = whole.substr(std::min(whole.size(), root_length(std::string(whole))));
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." with nothing left to drop is ignored, so the path cannot leave its root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  for (std::string_view p : parts) {
    if (out.back() != '/') out += '/';
    out += p;
  }
  return out;
}

// The root of `drives` that holds `dir` (the deepest one), as a letter index.
int drive_holding(const DriveMap& drives, const std::string& dir) {
  int best = -1;
  for (int d = 0; d < 26; ++d) {
    const std::string& root = drives[static_cast<size_t>(d)];
    if (root.empty()) continue;
    // A root that ends in '/' is a plain prefix. Otherwise the character after the prefix must be
    // '/', or a drive at "/srv/bbs" would also claim "/srv/bbs2".
    bool holds = is_root(root) ? dir.compare(0, root.size(), root) == 0 || dir + "/" == root
                               : dir == root || (dir.size() > root.size() &&
                                                 dir.compare(0, root.size(), root) == 0 &&
                                                 dir[root.size()] == '/');
    // Roots may nest, so the longest wins; of two letters with the same root the earlier one is
    // kept.
    if (holds && (best < 0 || root.size() > drives[static_cast<size_t>(best)].size())) best = d;
  }
  return best;
}

struct Walk {
  std::string path;
  std::string as_written;  // the path with a missing last name as written, not cut
  size_t found = 0;        // components found on disk
  bool complete = false;
  bool directory = false;  // the path names an existing directory
};

// Follows the components from `base`, never climbing above `floor`.
Walk walk_from(HostNames& names, const std::string& base, const std::string& floor,
               const std::vector<std::string>& comps, bool for_create) {
  // Index of the last real name, the only one that may be cut for a new file. It stays at
  // comps.size(), which matches no index, when there are only dots.
  size_t last = comps.size();
  for (size_t i = comps.size(); i-- > 0;) {
    if (comps[i] != "." && comps[i] != "..") {
      last = i;
      break;
    }
  }
  bool lower = for_create && names.lower_case_tree();
  struct Step {
    std::string name;
    bool found;
  };
  // Components taken below `base`. An empty list tells ".." that it is about to climb above the
  // base, and the last entry tells whether `cur` exists on disk.
  std::vector<Step> steps;
  std::string cur = base, as_written = base;
  Walk w;
  for (size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    if (c == ".") continue;
    if (c == "..") {
      if (!steps.empty()) {
        steps.pop_back();
        cur = parent_of(cur);
        as_written = parent_of(as_written);
      } else if (cur != floor && cur.size() > floor.size()) {
        cur = parent_of(cur);
        as_written = parent_of(as_written);
      }
      continue;
    }
    // Nothing is looked up below a missing component. A later ".." removes that step, and lookups
    // then resume from its parent.
    bool missing = !steps.empty() && !steps.back().found;
    if (!missing) {
      if (auto name = names.find_entry(cur, c, true)) {
        cur = join_host(cur, *name);
        as_written = join_host(as_written, *name);
        steps.push_back({*name, true});
        // A ".." does not take this count back: "NET\\..\\GFILES" counts two when both exist.
        ++w.found;
        continue;
      }
    }
    std::string name = c;
    // Only the last name takes the form of a new file; a missing directory before it stays as
    // typed. In a lower-case tree "VeryLongName.Text" is cut to "VeryLong.Tex", then becomes
    // "verylong.tex".
    if (for_create && i == last) {
      name = cut_to_8_3(c);
      if (lower) name = dos_lower(name);
    }
    cur = join_host(cur, name);
    as_written = join_host(as_written, c);
    steps.push_back({name, false});
  }
  w.path = cur;
  w.as_written = as_written;
  // With no steps left the path is the base or one of its ancestors, which counts as found.
  w.complete = steps.empty() || steps.back().found;
  w.directory = w.complete && names.is_directory(cur);
  return w;
}

// The ancestors of `dir`, itself first, the host root last.
std::vector<std::string> ancestors(const std::string& dir) {
  std::vector<std::string> out;
  std::string cur = dir;
  for (;;) {
    out.push_back(cur);
    // The test for a missing slash ends the loop for a directory such as ".", whose parent_of is
    // itself.
    if (is_root(cur) || cur.find('/') == std::string::npos) break;
    cur = parent_of(cur);
  }
  // The list must end with the host root, since resolve_dos_path pops the last entry as such.
  if (!is_root(out.back())) out.push_back(root_of(dir));
  return out;
}

// The first base that holds the whole path wins; else the one holding the
// longest leading part of it; else the host root (`root`).
Walk walk_best(HostNames& names, const std::vector<std::string>& bases,
               const std::vector<std::string>& comps, bool for_create, const std::string& root) {
  // A bare root ("C:\\", "\\") names no component to look for: the host root.
  bool names_any = false;
  for (const std::string& c : comps) names_any = names_any || (c != "." && c != "..");
  // Without this, the first base would count as complete with no steps, and "C:\\" would give the
  // working directory.
  if (!names_any) return walk_from(names, root, root, comps, for_create);
  std::optional<Walk> best;
  for (const std::string& base : bases) {
    Walk w = walk_from(names, base, base, comps, for_create);
    if (w.complete) return w;
    // The strict comparison leaves a tie with the earlier base, so the order of `bases` sets the
    // preference.
    if (!best || w.found > best->found) best = std::move(w);
  }
  if (!best || best->found == 0) return walk_from(names, root, root, comps, for_create);
  return *best;
}

}  // namespace

std::string join_host(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::pair<std::string, std::string> split_host(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return {".", path};
  return {cut == 0 ? std::string("/") : path.substr(0, cut), path.substr(cut + 1)};
}

bool name_before(std::string_view a, std::string_view b) {
  std::string ua = dos_upper(a), ub = dos_upper(b);
  // Only names equal but for case reach the byte comparison, which puts "NET" before "net".
  if (ua != ub) return ua < ub;
  return a < b;
}

DriveMap parse_drive_map(std::string_view text) {
  DriveMap map;
  std::string cwd;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = text.find(',', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view entry = text.substr(i, j - i);
    i = j + 1;
    // "junk" fails on its second character and "E=" on its length, so neither changes the map. A
    // letter given twice keeps its last valid root.
    if (entry.size() < 3 || entry[1] != '=') continue;
    char letter = dos_upper(entry[0]);
    if (letter < 'A' || letter > 'Z') continue;
    std::string root = host_root_text(std::string(entry.substr(2)));
    if (root_length(root) == 0) {
      if (cwd.empty()) cwd = working_directory();
      root = join_host(cwd, root);
    }
    // Normalizing drops a trailing slash except on a root, the form that drive_holding compares
    // against.
    map[static_cast<size_t>(letter - 'A')] = normalize_host(root);
  }
  return map;
}

std::string shown_host_path(std::string host, bool directory, std::string cwd) {
  if (directory && !host.empty() && host.back() != '/') host.push_back('/');
  if (!directory && host.size() > 1 && host.back() == '/') host.pop_back();
  if (!cwd.empty() && cwd.back() != '/') cwd.push_back('/');
  // The strict length test shows the working directory itself in full, not as an empty text.
  if (host.size() > cwd.size() && host.compare(0, cwd.size(), cwd) == 0) {
    return host.substr(cwd.size());
  }
  return host;
}

std::string resolve_dos_path(HostNames& names, const DriveMap& drives, std::string_view dos_path,
                             bool for_create, bool* found, std::string* as_written) {
  DosPath dp = split_dos_path(dos_path.substr(0, dos_path.find('\0')));
  const std::string cwd = working_directory();
  Walk w;
  if (dp.drive != 0) {
    const std::string& root = drives[static_cast<size_t>(dp.drive - 'A')];
    if (!root.empty()) {
      // "C:NET" starts at the working directory only if C is the drive that holds it; "D:X" then
      // starts at D's root. In both cases ".." stops at the drive's root.
      bool from_cwd = !dp.absolute && drive_holding(drives, cwd) == dp.drive - 'A';
      w = from_cwd ? walk_from(names, cwd, root, dp.components, for_create)
                   : walk_from(names, root, root, dp.components, for_create);
    } else if (!dp.absolute) {
      w = walk_from(names, cwd, root_of(cwd), dp.components, for_create);
    } else {
      std::vector<std::string> bases = ancestors(cwd);
      std::string fallback = "/";
      if (std::optional<std::string> own = unmapped_drive_root(dp.drive)) {
        bases.insert(bases.begin(), *own);
        fallback = *own;
      }
      w = walk_best(names, bases, dp.components, for_create, fallback);
    }
  } else if (dp.absolute) {
    std::vector<std::string> bases = ancestors(cwd);
    // The host root moves from last to first, so a full host path is matched from "/" before any
    // ancestor is tried as the old drive's root.
    bases.pop_back();
    bases.insert(bases.begin(), root_of(cwd));
    w = walk_best(names, bases, dp.components, for_create, root_of(cwd));
  } else {
    w = walk_from(names, cwd, root_of(cwd), dp.components, for_create);
  }
  // An existing directory gets its slash even if the text had none: "data" gives "Data/".
  if ((dp.directory || w.directory) && w.path.back() != '/') w.path += '/';
  if ((dp.directory || w.directory) && w.as_written.back() != '/') w.as_written += '/';
  if (found) *found = w.complete;
  if (as_written) *as_written = std::move(w.as_written);
  return w.path;
}

std::string dos_directory_text(const DriveMap& drives) {
  const std::string cwd = working_directory();
  int drive = drive_holding(drives, cwd);
  std::string rest;
  if (drive >= 0) {
    const std::string& root = drives[static_cast<size_t>(drive)];
    // Both cuts leave `rest` empty or starting with '/', because a root's own final slash is kept
    // in it.
    rest = is_root(root) ? cwd.substr(root.size() - 1) : cwd.substr(root.size());
  } else {
    if (std::optional<std::string> own = own_drive_text(cwd)) return *own;
    // Index 2 is C; with C and D mapped the search stops at 4, which is E.
    drive = 2;
    while (drive < 25 && !drives[static_cast<size_t>(drive)].empty()) ++drive;
    rest = cwd;
  }
  std::string out;
  out += static_cast<char>('A' + drive);
  out += ":\\";
  for (char c : rest) {
    if (c == '/') {
      // The text already ends in a backslash after the drive, so the leading '/' of `rest` adds no
      // second one.
      if (out.back() != '\\') out += '\\';
    } else {
      out += c;
    }
  }
  // The length test keeps the backslash of a bare "C:\\".
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

}  // namespace vorlix
