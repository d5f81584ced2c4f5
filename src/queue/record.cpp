// The intent record's codec and its file.
#include "queue/record.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "packets/packet.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "queue/private_names.h"

namespace vorlix {

namespace {

// Records of the versions before: the same steps, fewer kinds of them.
constexpr std::array<std::string_view, 3> kIntentHeadingsBefore = {
    "VORLIX commit 4", "VORLIX commit 3", "VORLIX commit 2"};

using Lines = std::vector<std::pair<std::string, std::string>>;

// On failure `out` keeps what it held, and the callers then refuse the step.
bool parse_number(std::string_view n, uint64_t& out) {
  std::optional<uint64_t> v = decimal_of(n);
  if (v) out = *v;
  return v.has_value();
}

// The "key=value" lines between a heading of a version still read and
// "end"; none when the text is not such a record.
std::optional<Lines> record_lines(std::string_view text) {
  Lines lines;
  size_t at = 0;
  bool first = true;
  // A last line without its newline makes the text no record, so one that breaks off right after
  // "end" is refused too.
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    if (first) {
      if (line != kIntentHeading &&
          std::find(kIntentHeadingsBefore.begin(), kIntentHeadingsBefore.end(), line) ==
              kIntentHeadingsBefore.end())
        return std::nullopt;
      first = false;
      continue;
    }
    // The first "end" closes the record; what stands after it is not looked at.
    if (line == "end") return lines;
    // The split is at the first '=', so a value may hold more of them; a line with none spoils the
    // whole record.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    lines.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return std::nullopt;
}

// Reads the steps of a record's lines, one kind at a time.
class StepReader {
 public:
  explicit StepReader(const Lines& lines) : lines_(lines) {}

  std::optional<Intent> read() {
    for (i_ = 0; i_ < lines_.size(); ++i_) {
      if (!step()) return std::nullopt;
    }
    return std::move(in_);
  }

 private:
  const std::string& key() const { return lines_[i_].first; }
  const std::string& value(size_t k = 0) const { return lines_[i_ + k].second; }
  // Whether the kth line after this one has this key; taken when all do.
  bool followed_by(std::initializer_list<const char*> keys) {
    // Counts from the line after the current one, and checks the bound before the key: once this
    // holds, the step readers can take value(1) and on for the keys named without a check of their
    // own.
    size_t k = 1;
    for (const char* name : keys) {
      if (i_ + k >= lines_.size() || lines_[i_ + k].first != name) return false;
      ++k;
    }
    return true;
  }

  // An unknown key, or one whose following lines are not those it needs, falls through to the last
  // return. That refuses the whole record, as a step skipped quietly would leave its commit half
  // done.
  bool step() {
    const std::string& k = key();
    if (k == "rename" && followed_by({"to"})) return pair(in_.renames);
    if (k == "mark" && followed_by({"at", "header"})) return mark();
    // The file stays open for runs until the next "marks" line. The second name is cleared here,
    // or a file without a "then" line would take over the one before it.
    if (k == "marks") {
      marks_in_ = value();
      then_in_.clear();
      return true;
    }
    if (k == "then" && marks_in_) {
      then_in_ = value();
      return true;
    }
    if (k == "run" && marks_in_) return mark_run();
    if (k == "boot") {
      in_.boot = value();
      return true;
    }
    if (k == "remove") {
      in_.removes.push_back(value());
      return true;
    }
    if (k == "place" && followed_by({"as"})) return pair(in_.places);
    if (k == "replace" && followed_by({"over"})) return pair(in_.replaces);
    // Patches and appends share one reader: the number is an offset in the first, the size before
    // the append in the second, and both land in Patch::at.
    if (k == "patch" && followed_by({"at", "bytes"})) return patch(in_.patches);
    if (k == "append" && followed_by({"size", "bytes"})) return patch(in_.appends);
    if (k == "absorb" && followed_by({"into", "at"})) return absorb();
    if (k == "write" && followed_by({"bytes"})) return write();
    return false;
  }

  bool pair(std::vector<std::pair<std::string, std::string>>& to) {
    to.emplace_back(value(), value(1));
    i_ += 1;
    return true;
  }
  bool mark() {
    Intent::Mark m;
    m.path = value();
    if (!parse_number(value(1), m.after_header)) return false;
    auto h = bytes_of_hex(value(2));
    if (!h || h->size() != PacketHeader::kSize) return false;
    m.header = *h;
    in_.marks.push_back(std::move(m));
    i_ += 2;
    return true;
  }
  // "run=<first> <count> <sum>", the sum in 16 lower-case hex digits.
  bool mark_run() {
    Intent::MarkRun r;
    r.path = *marks_in_;
    r.then = then_in_;
    const std::string& v = value();
    const size_t a = v.find(' ');
    // A missing first space passes npos on, so one test below catches both. In "24 2
    // 0123456789abcdef" a is 2, b is 4 and the sum starts at 5.
    const size_t b = a == std::string::npos ? a : v.find(' ', a + 1);
    if (b == std::string::npos) return false;
    const std::string sum = v.substr(b + 1);
    // The sum is checked before std::stoull, which would throw on text that is no number and
    // accept a sign or "0x". Sixteen hex digits just fit in 64 bits.
    if (!parse_number(v.substr(0, a), r.first) ||
        !parse_number(v.substr(a + 1, b - a - 1), r.count) || sum.size() != 16 ||
        sum.find_first_not_of("0123456789abcdef") != std::string::npos)
      return false;
    r.sum = std::stoull(sum, nullptr, 16);
    in_.mark_runs.push_back(std::move(r));
    return true;
  }
  bool patch(std::vector<Intent::Patch>& to) {
    Intent::Patch p;
    p.path = value();
    auto b = bytes_of_hex(value(2));
    if (!parse_number(value(1), p.at) || !b) return false;
    p.bytes = std::move(*b);
    to.push_back(std::move(p));
    i_ += 2;
    return true;
  }
  bool absorb() {
    Intent::Absorb a{value(), value(1), 0};
    if (!parse_number(value(2), a.at)) return false;
    in_.absorbs.push_back(std::move(a));
    i_ += 2;
    return true;
  }
  bool write() {
    auto b = bytes_of_hex(value(1));
    if (!b) return false;
    in_.writes.emplace_back(value(), std::move(*b));
    i_ += 1;
    return true;
  }

  const Lines& lines_;
  size_t i_ = 0;
  Intent in_;
  std::optional<std::string> marks_in_;  // the file the runs that follow are in
  std::string then_in_;                  // and the name it may have become
};

}  // namespace

// Leaves out marks, mark_runs and boot. A new kind of step has to be added here, or a commit of
// that kind alone would count as having none.
bool Intent::has_steps() const {
  return !renames.empty() || !removes.empty() || !places.empty() || !replaces.empty() ||
         !patches.empty() || !appends.empty() || !writes.empty() || !absorbs.empty();
}

// Goes before the runs of its file, since the reader gives a run to the last "marks" line before
// it.
void append_marks_of_file(std::string& t, std::string_view path, std::string_view then) {
  t.append("marks=").append(path).push_back('\n');
  if (!then.empty()) t.append("then=").append(then).push_back('\n');
}

void append_mark_run(std::string& t, uint64_t first, uint64_t count, uint64_t sum) {
  char digits[20];
  t.append("run=");
  t.append(digits, static_cast<size_t>(std::to_chars(digits, digits + 20, first).ptr - digits));
  t.push_back(' ');
  t.append(digits, static_cast<size_t>(std::to_chars(digits, digits + 20, count).ptr - digits));
  t.push_back(' ');
  // Fills from the right: i = 15 takes the lowest four bits, i = 0 the highest. A sum of 7 gives
  // fifteen zeros and a 7, the 16 digits mark_run() insists on.
  for (int i = 15; i >= 0; --i) digits[i] = "0123456789abcdef"[(sum >> (4 * (15 - i))) & 0xF];
  t.append(digits, 16).push_back('\n');
}

// The marks come from `marks` alone; in.marks, in.mark_runs and in.boot are not written. It goes
// in as it stands, so it must be whole lines. File contents go out in hex, which keeps their line
// breaks apart from the record's own.
std::string intent_text(const Intent& in, std::string_view marks) {
  std::string t = std::string(kIntentHeading) + "\n";
  for (const auto& [from, to] : in.renames) t += "rename=" + from + "\nto=" + to + "\n";
  t.append(marks);
  for (const auto& r : in.removes) t += "remove=" + r + "\n";
  for (const auto& [from, to] : in.places) t += "place=" + from + "\nas=" + to + "\n";
  for (const auto& [from, to] : in.replaces) t += "replace=" + from + "\nover=" + to + "\n";
  for (const auto& p : in.patches)
    t += "patch=" + p.path + "\nat=" + std::to_string(p.at) + "\nbytes=" + hex_of(p.bytes) + "\n";
  for (const auto& p : in.appends)
    t +=
        "append=" + p.path + "\nsize=" + std::to_string(p.at) + "\nbytes=" + hex_of(p.bytes) + "\n";
  for (const auto& [path, bytes] : in.writes)
    t += "write=" + path + "\nbytes=" + hex_of(bytes) + "\n";
  for (const auto& a : in.absorbs)
    t += "absorb=" + a.from + "\ninto=" + a.into + "\nat=" + std::to_string(a.at) + "\n";
  t += "end\n";
  return t;
}

std::optional<Intent> parse_intent(std::string_view text) {
  std::optional<Lines> lines = record_lines(text);
  if (!lines) return std::nullopt;
  return StepReader(*lines).read();
}

bool stage_intent(Run& run, const Intent& in, std::string_view marks, PendingSync* kept) {
  File f = File::open(run.fs, kIntentWork, OpenMode::Create, Share::DenyWrite);
  if (!f) return false;
  // The file is closed even after a failed write, before it is removed. `kept` is set either way,
  // but stays untouched when the file could not be opened.
  bool ok = f.write(intent_text(in, marks));
  *kept = f.close_for_sync();
  ok = ok && !kept->failed();
  if (!ok) run.fs.remove(kIntentWork);
  return ok;
}

namespace {

constexpr size_t kRecordDigits = 8;

std::string record_name(uint32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < kRecordDigits) digits.insert(0, kRecordDigits - digits.size(), '0');
  return digits + kRecordExt;
}

// The number of a record's name; none for a name the records do not take.
std::optional<uint32_t> record_number(std::string_view name) {
  const std::string upper = dos_upper(name);
  if (upper.size() != kRecordDigits + 4 || !upper.ends_with(kRecordExt)) return std::nullopt;
  std::optional<uint64_t> n = decimal_of(std::string_view(upper).substr(0, kRecordDigits));
  if (!n || *n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

}  // namespace

// For a rename only the work file is covered, not the name it goes to; places and replaces cover
// both of theirs. Empty names are dropped, as a run's `then` may be empty.
std::set<std::string> files_covered(const Intent& in) {
  std::set<std::string> files;
  auto add = [&](const std::string& path) {
    if (!path.empty()) files.insert(dos_upper(path));
  };
  for (const auto& [from, to] : in.renames) add(from);
  for (const auto& m : in.marks) add(m.path);
  for (const auto& r : in.mark_runs) {
    add(r.path);
    add(r.then);
  }
  for (const auto& r : in.removes) add(r);
  for (const auto& [from, to] : in.places) {
    add(from);
    add(to);
  }
  for (const auto& [work, path] : in.replaces) {
    add(work);
    add(path);
  }
  for (const auto& p : in.patches) add(p.path);
  for (const auto& p : in.appends) add(p.path);
  for (const auto& [path, bytes] : in.writes) add(path);
  for (const auto& a : in.absorbs) {
    add(a.from);
    add(a.into);
  }
  return files;
}

// Takes the appends out of a copy and asks what the other steps cover, so a file both appended to
// and, say, replaced is not in the result. HeldRecord keeps these names out of its `files`.
std::set<std::string> files_only_appended(const Intent& in) {
  Intent others = in;
  others.appends.clear();
  const std::set<std::string> changed = files_covered(others);
  std::set<std::string> appended;
  for (const auto& p : in.appends) {
    if (!changed.contains(dos_upper(p.path))) appended.insert(dos_upper(p.path));
  }
  return appended;
}

std::vector<std::string> records_on_disk(Run& run) {
  std::vector<std::pair<uint32_t, std::string>> numbered;
  for (const DirEntry& e : run.fs.find(kRecordPattern, false)) {
    if (std::optional<uint32_t> n = record_number(e.name)) numbered.emplace_back(*n, e.name);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> names;
  if (run.fs.exists(kIntentRecord)) names.emplace_back(kIntentRecord);
  for (auto& [n, name] : numbered) names.push_back(std::move(name));
  return names;
}

// Gaps are left alone: with 3 and 7 on the disk it gives 8, so the numbers keep the order of the
// commits. It starts at 1, since 0 in QueueState::next_record means the disk was not looked at
// yet.
uint32_t next_record_number(Run& run) {
  uint32_t next = 1;
  for (const DirEntry& e : run.fs.find(kRecordPattern, false)) {
    std::optional<uint32_t> n = record_number(e.name);
    if (n && *n >= next) next = *n + 1;
  }
  return next;
}

std::set<std::string> files_named_by_records(Run& run) {
  std::set<std::string> files;
  for (const std::string& name : records_on_disk(run)) {
    std::optional<std::string> text = read_record_text(run, name.c_str());
    std::optional<Intent> in = text ? parse_intent(*text) : std::nullopt;
    if (in) files.merge(files_covered(*in));
  }
  return files;
}

// Names already taken are passed over: from 5, with record 5 there, the second try takes 6 and
// leaves `number` at 7. A rename that fails though the name is free has another cause, so the loop
// ends. On failure the work file is removed, and the record must be staged again.
std::optional<std::string> publish_intent(Run& run, uint32_t& number) {
  for (int attempt = 0; attempt < 100; ++attempt, ++number) {
    const std::string name = record_name(number);
    // Never over another record: each stays until its commit is done.
    if (run.fs.rename_new(kIntentWork, name)) {
      ++number;
      // The new name must be on the disk before the steps begin, or a run cut off in them could
      // leave no record to finish from.
      run.fs.sync_directory(".");
      return name;
    }
    if (!run.fs.exists(name)) break;
  }
  run.fs.remove(kIntentWork);
  return std::nullopt;
}

void drop_intent(Run& run, const std::string& name) {
  if (run.fs.remove(name)) run.fs.sync_directory(".");
}

std::optional<std::string> read_record_text(Run& run, const char* name) {
  return read_small_file(run.fs, name, uint64_t{1} << 30);
}

}  // namespace vorlix
