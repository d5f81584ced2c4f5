// The setup check.
#include "driver/setup_check.h"

#include <optional>
#include <string>
#include <vector>

#include "console/file_helpers.h"
#include "console/output.h"
#include "driver/periodic.h"
#include "driver/read_only_load.h"
#include "hostdata/config_json.h"
#include "hostdata/settings_file.h"
#include "inbound/transfer_store.h"
#include "linking/link_check.h"
#include "linking/link_table.h"
#include "platform/dos_rules.h"
#include "platform/format.h"
#include "platform/fs_resolve.h"
#include "platform/host_access.h"
#include "queue/host_queue.h"
#include "queue/record.h"
#include "subs/subs_state.h"

namespace vorlix {

namespace {

// Must stay the same name as kLockFile in driver/run_lock.h, or the check looks at another file
// than the one the runs lock. Including that header here would make the name ambiguous.
constexpr char kLockFile[] = "VORLIX.LCK";
// Written in capitals because it is searched for in lines that dos_upper has converted.
constexpr char kOwnLine[] = "VORLIX.EXE";
constexpr unsigned kCrontabWaitMs = 5000;
// The most that one read of EPREPROC.NET asks for. A longer line arrives in several pieces, which
// own_line joins again.
constexpr size_t kLinePiece = 160;

// The order must match kWords in add(), which uses the value as an index.
enum class Level { Error, Warning, Note };

// One check of one BBS. Each step reports through add(), which prints the finding at once and
// counts it, and run() turns the error count into the exit code. The counts are not set back, so
// an object serves for a single run().
class SetupCheck {
 public:
  SetupCheck(Run& run, std::string_view system_config) : run_(run), system_config_(system_config) {}

  int run() {
    // Must come first: nearly all later findings name this user in their chown advice. When the
    // owner of the directory cannot be told, the current user stands in and the warning below does
    // not appear.
    bbs_user_ = owner_of(host(".")).value_or(current_user()).name;
    const std::string me = current_user().name;
    if (me != bbs_user_) {
      add(Level::Warning, "", 0,
          format("the check runs as %s, but the BBS main directory belongs to %s, the user the "
                 "BBS runs as: what %s may do is checked; run it as %s",
                 me.c_str(), bbs_user_.c_str(), me.c_str(), bbs_user_.c_str()));
    }
    // Fills subs_ and the tables in run_ that the later steps read. A failure does not end the
    // check, because the steps that need no tables can still find its cause.
    const std::optional<std::string> failure = load_host_data_quietly(run_, subs_);
    // The load reads the REMNOTE list last: when it stopped there, every
    // other host file and the settings were read, and the list's own check
    // says what is wrong with it.
    const bool remnote_failed = failure && !run_.settings.remnote_list.empty() &&
                                failure->find(run_.settings.remnote_list) != std::string::npos;
    if (failure && !remnote_failed) {
      // Worked on as a copy. A text ending in ".\n" first gets a space for the line end, then
      // loses both the space and the full stop, so that "; every run stops there" can follow
      // directly.
      std::string text = *failure;
      // One finding, one line.
      for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
      add(Level::Error, "", 0, text + "; every run stops there: correct it, then check again");
    }
    // Done even after a failed load, since a host file that this user may not read is a likely
    // reason for the failure.
    host_files();
    // A load that stopped at the REMNOTE list counts as loaded here, so the networks, links and
    // settings are still checked.
    const bool loaded = !failure || remnote_failed;
    const std::string networks = run_.config.data_dir() + "NETWORKS.DAT";
    // A table this user may not read is said with the host files.
    if (loaded && run_.networks.unreadable && !access_problem(host(networks), false)) {
      const std::string& path = networks;
      add(Level::Error, shown(path), 0,
          "cannot be read (another program holds it, or it cannot be read whole): every run "
          "does no work until it can");
    }
    // These steps index the network and directory tables, so they need a load that filled them.
    // The order matters too: settings() sets settings_file_, which host_command() and
    // sub_sending() then print.
    if (loaded && !run_.networks.unreadable) {
      for (int i = 0; i < run_.networks.count(); ++i) network(i);
      periodic_run();
      link_table();
      settings();
      host_command();
      // Stricter than the steps above: the sub tables are used only after a load that ran to its
      // end.
      if (!failure) sub_sending();
    }
    // remnote_list() may find nothing wrong by its own tests. The load's own text is then
    // reported, so that a failure every run would meet cannot pass without an error.
    if (remnote_failed && !remnote_reported_) {
      add(Level::Error, "", 0, *failure + " Every run stops there: correct it, then check again");
    }
    // From here on the steps look at files that lie in the tree whether or not the load worked, so
    // they run in every case.
    lock_file();
    cut_off_commit();
    bad_link();
    held_bytes();
    summary();
    // Warnings and notes leave the exit code at 0.
    return errors_ != 0 ? 1 : 0;
  }

 private:
  std::string host(std::string_view dos_path) { return run_.fs.resolve(dos_path); }

  // A file's name as the sysop finds it: the text given, its last component
  // as it is on disk (or as a run would make it).
  std::string shown(std::string_view dos_path) {
    // The last component comes from the resolved path and the part before it from the given text.
    // With contact.net on disk, NET\WWIVNET\CONTACT.NET is shown as NET/WWIVNET/contact.net on a
    // lower-case tree. A name without a separator gets no directory part.
    std::string host_path = run_.fs.resolve(dos_path, true);
    while (!host_path.empty() && host_path.back() == '/') host_path.pop_back();
    const size_t cut = dos_path.find_last_of("\\/");
    return as_on_disk(std::string(dos_path.substr(0, cut == std::string_view::npos ? 0 : cut + 1)) +
                      host_path.substr(host_path.find_last_of('/') + 1));
  }

  // A host path as a shell in the BBS main directory names it.
  std::string below_bbs(std::string path) {
    // With /home/bbs as the main directory, /home/bbs/net/x becomes net/x. The added slash keeps
    // /home/bbs2/x from matching, and a path outside the BBS stays whole, so the chown advice
    // works from the main directory either way.
    std::string main = host(".");
    if (!main.empty() && main.back() != '/') main += '/';
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path.starts_with(main) ? path.substr(main.size()) : path;
  }

  // All findings pass through here, which keeps the counts in step with what was printed. An empty
  // `file` is shown as "vorlix" and a line of 0 is left out, so a finding reads like
  // "vorlix.dat:3: error: ...".
  void add(Level level, const std::string& file, int line, const std::string& text) {
    static constexpr const char* kWords[] = {"error", "warning", "note"};
    std::string where = file.empty() ? std::string("vorlix") : file;
    if (line > 0) where += format(":%d", line);
    print(run_.out,
          format("%s: %s: %s\n", where.c_str(), kWords[static_cast<int>(level)], text.c_str()));
    if (level == Level::Error) ++errors_;
    if (level == Level::Warning) ++warnings_;
    if (level == Level::Note) ++notes_;
  }

  // A file the runs read (and, with `write`, rewrite): readable by this user,
  // owned by the BBS's user.
  void host_file(std::string_view dos_path, bool write) {
    // A missing file is no finding here, because several of these files are optional. Where
    // absence matters, another step says so, as own_line() does for EPREPROC.NET.
    if (!run_.fs.exists(dos_path)) return;
    const std::string path = host(dos_path);
    const std::string name = shown(dos_path);
    const FileOwner me = current_user();
    if (std::optional<std::string> why = access_problem(path, write)) {
      add(Level::Error, name, 0,
          format("%s by %s: %s; give the BBS's user access (chown %s %s)",
                 write ? "cannot be written" : "cannot be read", me.name.c_str(), why->c_str(),
                 bbs_user_.c_str(), below_bbs(path).c_str()));
      // The ownership warning would give the same chown advice again, so a file gets one finding
      // at most.
      return;
    }
    // A file that this user can open may still belong to someone else, which hurts only later when
    // the host rewrites it. Hence a warning, and none when the owner cannot be told.
    std::optional<FileOwner> owner = owner_of(path);
    if (owner && owner->name != bbs_user_) {
      add(Level::Warning, name, 0,
          format("owned by %s, not by the BBS's user %s: the host, running as %s, may not be "
                 "able to rewrite it; chown %s %s",
                 owner->name.c_str(), bbs_user_.c_str(), bbs_user_.c_str(), bbs_user_.c_str(),
                 below_bbs(path).c_str()));
    }
  }

  void host_files() {
    // Only the file that is in effect is checked: the JSON settings when they stand in for
    // CONFIG.DAT, and VORLIX.DAT before WWIV.INI.
    host_file(config_json_stands_in(run_.fs) ? kConfigJsonName : "CONFIG.DAT", false);
    host_file("WWIV_NET.DAT", false);
    host_file(file_exists(run_.fs, "VORLIX.DAT") ? "VORLIX.DAT" : "WWIV.INI", false);
    host_file(kLinkTable, true);
    // Without the host's configuration the data directory is not known, so the files in it cannot
    // be named.
    if (run_.config.raw.empty()) return;
    const std::string data = run_.config.data_dir();
    for (const char* f : {"NETWORKS.DAT", "STATUS.DAT", "DIRS.DAT", "SUBS.DAT", "SUBS.XTR"}) {
      host_file(data + f, false);
    }
  }

  void network(int index) {
    const NetworkEntry& net = run_.networks.entries[static_cast<size_t>(index)];
    const std::string dir = net.directory();
    // Everything below lies in this directory, so a missing one ends the check of this network
    // with a single error instead of one for each file.
    if (!run_.fs.is_directory(dir)) {
      add(Level::Error, as_on_disk(dir), 0,
          format("the directory of network %s is not there; make it, or correct its directory "
                 "in the host's network set-up",
                 net.name().c_str()));
      return;
    }
    // No return after this finding: the files inside may have owners of their own and are still
    // worth checking.
    if (std::optional<std::string> why = access_problem(host(dir), true)) {
      add(Level::Error, as_on_disk(dir), 0,
          format("the directory of network %s cannot be written by %s: %s; give the BBS's user "
                 "access (chown %s %s)",
                 net.name().c_str(), current_user().name.c_str(), why->c_str(), bbs_user_.c_str(),
                 below_bbs(host(dir)).c_str()));
    }
    for (const char* f : {"CONTACT.NET", "BBSDATA.NET", "CALLOUT.NET", "EPREPROC.NET"}) {
      // BBSDATA.NET needs to be readable only; the other three must be writable as well.
      host_file(dir + f, std::string_view(f) != "BBSDATA.NET");
    }
    own_line(net);
  }

  void own_line(const NetworkEntry& net) {
    const std::string path = net.directory() + "EPREPROC.NET";
    // The stream may also fail to open because the file cannot be read. host_file() has then
    // reported that already, just before this call.
    TextStream list = open_stream_shared(run_.fs, path, "rt");
    if (!list) {
      add(Level::Error, shown(path), 0,
          format("no list of preprocessors: the host's network software does not run VORLIX on "
                 "network %s; a run of vorlix writes it, or add the line %s",
                 net.name().c_str(), kOwnLine));
      return;
    }
    std::string piece, line;
    int number = 0, own = 0;
    std::string own_text;
    // Pieces are joined until one ends in a line end. Counting pieces instead would give wrong
    // line numbers, and a program name split between two pieces would be missed.
    while (list.gets(piece, kLinePiece)) {
      line += piece;
      if (!line.empty() && line.back() != '\n') continue;
      ++number;
      // Line numbers start at 1, so 0 can mean "not found yet", and the first line that names the
      // program is the one kept.
      if (own == 0 && dos_upper(line).find(kOwnLine) != std::string::npos) {
        own = number;
        own_text = line;
      }
      line.clear();
    }
    // A last line without a line end never passes the test in the loop, so it is counted and
    // searched here.
    if (!line.empty()) {
      ++number;
      if (own == 0 && dos_upper(line).find(kOwnLine) != std::string::npos) {
        own = number;
        own_text = line;
      }
    }
    list.close();
    if (own == 0) {
      add(Level::Error, shown(path), 0,
          format("no line runs VORLIX: the host's network software does not run it on network "
                 "%s; add the line %s (a run of vorlix adds it)",
                 net.name().c_str(), kOwnLine));
      return;
    }
    // WWIV 5's network software hands each line to the shell.
    if (!lower_case_tree()) return;
    // Takes the first word of the line as the program: "  /usr/bin/vorlix.exe /N1" gives
    // /usr/bin/vorlix.exe. What follows it is not checked.
    const size_t start = own_text.find_first_not_of(" \t");
    const size_t end = own_text.find_first_of(" \t\r\n", start);
    const std::string word =
        start == std::string::npos ? std::string() : own_text.substr(start, end - start);
    const std::string path_variable = run_.sys.env("PATH").value_or("");
    std::string cwd = host(".");
    if (!find_command(word, path_variable, cwd)) {
      // A word with a slash is a path that the shell uses as it stands, so the message then speaks
      // of that path and not of the PATH.
      add(Level::Error, shown(path), own,
          format("the shell finds no program %s %s; install the package (it puts %s on the "
                 "PATH) or write the program's full path in this line",
                 word.c_str(), word.find('/') == std::string::npos ? "on the PATH" : "at that path",
                 kOwnLine));
    }
  }

  // A line of the user's crontab that starts the periodic run, and the
  // directory its "cd" goes to (empty: none, so it runs in the home).
  struct CrontabLine {
    // Counts blank and comment lines too, so that it matches the line the sysop sees in the output
    // of crontab -l.
    int number = 0;
    std::string text, directory;
  };
  std::vector<CrontabLine> crontab_lines() {
    std::vector<CrontabLine> found;
    // A system without crontab, a user without a table and a command that gives no answer in time
    // all end the same way, with no lines found.
    std::optional<std::string> table = command_output({"crontab", "-l"}, kCrontabWaitMs);
    if (!table) return found;
    size_t start = 0;
    for (int number = 1; start < table->size(); ++number) {
      size_t end = table->find('\n', start);
      if (end == std::string::npos) end = table->size();
      const std::string line = table->substr(start, end - start);
      start = end + 1;
      // Comment lines are passed over, so a periodic run that was commented out does not count as
      // scheduled.
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#' ||
          dos_upper(line).find(" --PERIODIC") == std::string::npos ||
          dos_upper(line).find("VORLIX") == std::string::npos)
        continue;
      CrontabLine c{number, line, {}};
      if (size_t cd = line.find("cd "); cd != std::string::npos) {
        const size_t from = line.find_first_not_of(" \t", cd + 3);
        const size_t to = from == std::string::npos ? from : line.find_first_of(" \t;&|", from);
        if (from != std::string::npos) c.directory = unquoted(line.substr(from, to - from));
      }
      found.push_back(c);
    }
    return found;
  }

  // Only a matching pair is taken off, so '/bbs' in single or double quotes gives /bbs. The length
  // test keeps a lone quote from being counted as both ends.
  static std::string unquoted(std::string text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
      return text.substr(1, text.size() - 2);
    return text;
  }

  // The same directory on disk: a path with a link, or a trailing separator.
  bool same_directory(const std::string& a, const std::string& b) {
    // The test of `x` is needed: two directories that are both missing have no id, and two empty
    // optionals compare equal.
    const auto x = host_directory_id(a);
    return x && x == host_directory_id(b);
  }

  // The directory a systemd timer of the BBS's user runs in: VORLIX_BBS_DIR
  // of its /etc/default file, else the user's home.
  std::string timer_directory(std::string& named_by) {
    // `named_by` tells the caller where the directory came from, so that the error can point to
    // the setting or to the home directory.
    const std::string defaults =
        format("%s/default/vorlix-%s", system_config_.c_str(), bbs_user_.c_str());
    if (std::optional<std::string> text = host_text_file(defaults)) {
      size_t start = 0;
      std::string value;
      while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line = line.substr(first);
        // 15 is the length of "VORLIX_BBS_DIR=". The loop goes on after a match, so the last such
        // line counts, as in an environment file read by systemd.
        if (line.starts_with("VORLIX_BBS_DIR=")) value = unquoted(line.substr(15));
      }
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      // An empty value counts as no setting, and the home directory below applies.
      if (!value.empty()) {
        named_by = defaults;
        return value;
      }
    }
    named_by = "the home directory of " + bbs_user_;
    return home_of(bbs_user_).value_or("");
  }

  void periodic_run() {
    const std::string here = host(".");
    // On such a system neither systemd nor crontab is asked; the task list is the only source.
    if (periodic_runs_are_scheduled_tasks()) {
      scheduled_task(here);
      return;
    }
    const std::string timer = format("%s/systemd/system/timers.target.wants/vorlix@%s.timer",
                                     system_config_.c_str(), bbs_user_.c_str());
    // Set for any timer or crontab line found, even one in the wrong directory. That gets an error
    // of its own, and the note at the end would then be untrue.
    bool seen = false;
    if (host_path_exists(timer)) {
      seen = true;
      std::string named_by;
      const std::string dir = timer_directory(named_by);
      // A home directory that cannot be found gives an empty text, which counts as the wrong place
      // and is shown as "?".
      if (dir.empty() || !same_directory(dir, here)) {
        add(Level::Error, "", 0,
            format("vorlix@%s.timer runs the periodic run in %s (%s), not in this BBS main "
                   "directory %s: its links wait; put VORLIX_BBS_DIR=%s in %s/default/vorlix-%s",
                   bbs_user_.c_str(), dir.empty() ? "?" : dir.c_str(), named_by.c_str(),
                   below_root(here).c_str(), below_root(here).c_str(), system_config_.c_str(),
                   bbs_user_.c_str()));
      }
    }
    for (const CrontabLine& c : crontab_lines()) {
      seen = true;
      // A line without a cd is an error as well, because cron starts its commands in the user's
      // home directory. Every matching line is checked, so one good line does not hide a bad one.
      if (!c.directory.empty() && same_directory(c.directory, here)) continue;
      add(Level::Error, "", 0,
          format("crontab line %d \"%s\" %s, not in this BBS main directory: its links wait; "
                 "write */5 * * * * cd %s && vorlix --periodic",
                 c.number, c.text.c_str(),
                 c.directory.empty() ? "has no cd, so it runs in the home directory"
                                     : ("runs in " + c.directory).c_str(),
                 below_root(here).c_str()));
    }
    if (seen) return;
    add(Level::Note, "", 0,
        format("no periodic run can be seen (no vorlix@%s.timer enabled, no crontab line with "
               "\"vorlix --periodic\"): links and call-outs wait for the host's network runs; "
               "systemctl enable --now vorlix@%s.timer starts one",
               bbs_user_.c_str(), bbs_user_.c_str()));
  }

  // Windows' Task Scheduler: a task that runs VORLIX.EXE --periodic after a
  // cd to this directory.
  void scheduled_task(const std::string& here) {
    // When the task list cannot be had, the check falls through to the note, as if no task were
    // there.
    if (std::optional<std::string> tasks =
            command_output({"schtasks", "/query", "/fo", "LIST", "/v"}, kCrontabWaitMs)) {
      // Both the list and the directory are put in capitals, since Windows paths do not tell the
      // cases apart.
      const std::string all = dos_upper(*tasks);
      const std::string dir = dos_upper(below_root(here));
      size_t at = 0;
      while ((at = all.find("VORLIX.EXE --PERIODIC", at)) != std::string::npos) {
        // Only the text between the start of the line and the command is searched for the
        // directory, because the cd has to come before the program to have an effect on it.
        const size_t line = all.rfind('\n', at);
        const std::string text = all.substr(line == std::string::npos ? 0 : line, at - line);
        if (text.find(dir) != std::string::npos) return;
        // Moves past this match; the next search would otherwise find the same place again and
        // never end.
        ++at;
      }
    }
    add(Level::Note, "", 0,
        format("no scheduled task runs VORLIX.EXE --periodic in %s: links and call-outs wait for "
               "the host's network runs; schtasks /create /tn \"VORLIX periodic run\" /sc minute "
               "/mo 5 /tr \"cmd /c cd /d %s && VORLIX.EXE --periodic\" starts one",
               below_root(here).c_str(), below_root(here).c_str()));
  }

  // A host path as the sysop writes it (without a trailing separator).
  static std::string below_root(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    // The length test in the loop keeps a root directory "/" from becoming an empty text.
    return path;
  }

  // What every run refuses or cannot do as the table and settings are: a
  // link that closes a loop, a host command the shell does not find, an
  // outbound file this user cannot take.
  void link_loops(const std::vector<LinkEntry>& links, const std::string& file) {
    // Each loop gives one error, naming the link that closes it and, when there is one, the chain
    // of links it closes with.
    for (const LinkLoop& loop : find_link_loops(links)) {
      add(Level::Error, file, 0,
          format("the link %s would close a loop%s%s: every run refuses to forward it; remove "
                 "one of these lines",
                 link_text(run_, loop.closing).c_str(), loop.chain.empty() ? "" : " with ",
                 loop_text(run_, loop.chain).c_str()));
    }
  }

  void outbound_files(const std::vector<LinkEntry>& links) {
    for (const LinkEntry& e : links) {
      const NetworkEntry& queue = run_.networks.entries[static_cast<size_t>(e.queue_index)];
      const std::string outbound = format("%sS%u.NET", queue.directory().c_str(), e.queue_node);
      // No file only means that nothing waits for this link.
      if (!file_exists(run_.fs, outbound)) continue;
      if (std::optional<std::string> why = access_problem(host(outbound), false)) {
        add(Level::Error, shown(outbound), 0,
            format("cannot be read by %s: %s; every run leaves it, and link %s waits; give the "
                   "BBS's user access (chown %s %s)",
                   current_user().name.c_str(), why->c_str(), link_text(run_, e).c_str(),
                   bbs_user_.c_str(), below_bbs(host(outbound)).c_str()));
      }
    }
  }

  void host_command() {
    const std::string command = host_processing_command(run_);
    if (command.empty()) return;
    // Only the first word, the program, is looked up; its arguments are left to the program. The
    // lookup uses the same PATH and main directory as for the EPREPROC.NET line.
    const size_t start = command.find_first_not_of(" \t");
    const size_t end = command.find_first_of(" \t", start);
    const std::string word =
        start == std::string::npos ? std::string() : command.substr(start, end - start);
    if (find_command(word, run_.sys.env("PATH").value_or(""), host("."))) return;
    // Decides where the error points: to the settings file when HOSTRUN= gave the command, else to
    // no file, with advice on how to supply one.
    const bool setting = !run_.settings.host_run_command.empty();
    add(Level::Error, setting ? settings_file_ : std::string(), 0,
        format("%s: the shell finds no program %s: every periodic run that has work for the "
               "host logs exit code 127 and ends with exit code 1; %s",
               setting ? ("HOSTRUN=" + command).c_str() : "the host's processing", word.c_str(),
               setting ? "correct HOSTRUN="
                       : "put WWIV 5's networkc in the BBS main directory, "
                         "or name the command with HOSTRUN="));
  }

  void link_table() {
    LinkCheck check = check_link_table(run_);
    if (check.file.empty()) return;
    if (!check.readable) {
      add(Level::Error, check.file, 0,
          format("cannot be read: %s; no link is forwarded", check.problem.c_str()));
      return;
    }
    for (const LinkNote& n : check.notes) {
      // The ending "this record is not used" is left off for errors about a link mark. The test
      // reads the wording of the note, so a change to that wording in the link check also changes
      // what is printed here.
      add(n.error ? Level::Error : Level::Warning, check.file, n.line,
          n.error && n.text.find("link mark") == std::string::npos
              ? n.text + "; this record is not used"
              : n.text);
    }
    // Both checks work on the links that the table check returned, so they have to come after the
    // readability test above.
    link_loops(check.links, check.file);
    outbound_files(check.links);
  }

  void settings() {
    SettingsCheck check = check_settings_file(run_);
    // Kept for the steps that follow; remnote_list(), host_command() and sub_sending() name this
    // file in their findings.
    settings_file_ = check.file;
    for (const SettingsNote& n : check.notes) {
      add(n.error ? Level::Error : Level::Warning, check.file, n.line, n.text);
    }
    const Settings& s = run_.settings;
    // The number is used as an index just below, so one past the end of the directory list is
    // passed over here.
    if (s.upload_directory < run_.dirs.size()) {
      const DirectoryRecord& d = run_.dirs[s.upload_directory];
      const std::string path = d.path();
      // Without an UPDIR= line directory 0 receives the files: a sysop who
      // takes no files in parts need not have it.
      const Level level = check.upload_line != 0 ? Level::Error : Level::Warning;
      if (!run_.fs.is_directory(path)) {
        add(level, check.file, check.upload_line,
            format("the upload directory %u (%s) is %s, which is not there: received files "
                   "cannot be stored; make it or choose another UPDIR=",
                   unsigned{s.upload_directory}, d.name().c_str(), as_on_disk(path).c_str()));
      } else if (std::optional<std::string> why = access_problem(host(path), true)) {
        add(level, check.file, check.upload_line,
            format("the upload directory %u (%s) at %s cannot be written by %s: %s",
                   unsigned{s.upload_directory}, d.name().c_str(), as_on_disk(path).c_str(),
                   current_user().name.c_str(), why->c_str()));
      }
    }
    // The flags and the directory list may differ in length, so the loop stops at the shorter of
    // the two.
    for (size_t i = 0; i < s.allowed_directories.size() && i < run_.dirs.size(); ++i) {
      if (!s.allowed_directories[i]) continue;
      const std::string path = run_.dirs[i].path();
      if (!run_.fs.is_directory(path)) {
        add(Level::Error, check.file, 0,
            format("DIRS names directory %zu (%s) at %s, which is not there: its files cannot "
                   "be requested",
                   i, run_.dirs[i].name().c_str(), as_on_disk(path).c_str()));
      }
    }
    // Comes after settings_file_ is set, because its error tells the sysop in which file to
    // correct REMNOTE=.
    remnote_list();
  }

  void remnote_list() {
    const Settings& s = run_.settings;
    // With file requests switched off the list is not needed, so a wrong name in it is no finding.
    if (!s.file_requests_enabled || s.remnote_list.empty()) return;
    const std::string path = run_.config.data_dir() + s.remnote_list;
    std::string why;
    // The causes are tried from the plainest on: not a plain file, not there or not reachable, not
    // readable, and last a name that leaves the data directory, such as ..\LIST.TXT or one with a
    // drive colon.
    if (run_.fs.find(path, true).empty()) {
      why = run_.fs.exists(path) ? "it is not a plain file"
                                 : access_problem(host(path), false).value_or("it is not there");
    } else if (std::optional<std::string> problem = access_problem(host(path), false)) {
      why = *problem;
    } else if (s.remnote_list.find("..") != std::string::npos ||
               s.remnote_list.find_first_of(":*?") != std::string::npos ||
               s.remnote_list.front() == '\\' || s.remnote_list.front() == '/') {
      why = "it must be a file of the data directory or of a folder below it";
    } else {
      return;
    }
    // Tells run() that the reason was given here, so the load's own text is not printed as a
    // second error for the same fault.
    remnote_reported_ = true;
    add(Level::Error, shown(path), 0,
        format("the REMNOTE list (REMNOTE= in %s) cannot be read: %s; every run stops there: "
               "make it readable, or take REMNOTE= out",
               settings_file_.c_str(), why.c_str()));
  }

  void sub_sending() {
    const Settings& s = run_.settings;
    // Zero means that no back issues are sent, so there is nothing to compare with the subs.
    if (s.back_issue_count == 0) return;
    for (const SubNetEntry& e : subs_.sub_tables.sub_nets) {
      // The entry's network number becomes an index on the next line, so one outside the table is
      // skipped.
      if (e.network < 0 || e.network >= run_.networks.count()) continue;
      const uint16_t own_node = run_.networks.entries[static_cast<size_t>(e.network)].node();
      // A host node of 0 or this network's own node number means the sub is hosted here. One such
      // sub is enough to give SUBSEND= a use, so the search ends without a finding.
      if (e.host_node == 0 || e.host_node == own_node) return;
    }
    add(Level::Warning, settings_file_, 0,
        format("SUBSEND=%u, but no network sub is hosted here: no sub request is answered with "
               "back issues",
               unsigned{s.back_issue_count}));
  }

  void lock_file() {
    // No lock file is the normal state before the first run, which makes it.
    if (!run_.fs.exists(kLockFile)) return;
    const std::string name = shown(kLockFile);
    const std::string path = host(kLockFile);
    std::optional<FileOwner> owner = owner_of(path);
    const std::string owner_name = owner ? owner->name : std::string("?");
    // Access is tested for writing, since a run must open and lock the file. An owner other than
    // the BBS's user is looked at only when this user can open it, and is then a warning.
    if (std::optional<std::string> why = access_problem(path, true)) {
      add(Level::Error, name, 0,
          format("owned by %s and cannot be opened by %s: %s; every run of %s stops there: "
                 "remove it while no run holds it, or chown %s %s",
                 owner_name.c_str(), current_user().name.c_str(), why->c_str(),
                 current_user().name.c_str(), bbs_user_.c_str(), below_bbs(path).c_str()));
    } else if (owner_name != bbs_user_) {
      add(Level::Warning, name, 0,
          format("owned by %s, not by the BBS's user %s: runs as %s may not open it; chown %s %s",
                 owner_name.c_str(), bbs_user_.c_str(), bbs_user_.c_str(), bbs_user_.c_str(),
                 below_bbs(path).c_str()));
    }
  }

  void cut_off_commit() {
    // Only reported: finishing a commit changes files, which is left to the next run. That also
    // makes it a warning and not an error.
    for (const std::string& record : records_on_disk(run_)) {
      add(Level::Warning, shown(record), 0,
          "a commit was cut off; the next run finishes it before anything else");
    }
  }

  void held_bytes() {
    for (const char* dir : {kTransferDir, "BADLINK"}) {
      // The text is empty when there is nothing to warn of; the wording and the limit belong to
      // held_bytes_warning.
      const std::string line = held_bytes_warning(run_, dir);
      if (!line.empty()) add(Level::Warning, dir, 0, line);
    }
  }

  void bad_link() {
    const char* sep = lower_case_tree() ? "/" : "\\";
    // Gives the directory's own name as it is on disk: /home/bbs/badlink becomes badlink/ on a
    // lower-case tree. It is worked out once, before the loop, and put before each file name.
    std::string dir = host("BADLINK");
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    dir = dir.substr(dir.find_last_of('/') + 1) + sep;
    for (const DirEntry& e : run_.fs.find("BADLINK\\*.*", true)) {
      const BadLinkKind kind = bad_link_kind(e.name);
      const std::string name = dir + e.name;
      // The level follows what the sysop has to do. A held part may still be completed by itself,
      // so it is a note, while the other named kinds stay until someone deals with them and are
      // warnings. There is no default label, so a compiler can point out a kind added later.
      switch (kind) {
        case BadLinkKind::DamagedFile:
          add(Level::Warning, name, 0,
              "a packet file set aside whole (damaged, or not to be put in place); look at it "
              "with vorlix-dump, put what is good back, then remove it");
          break;
        case BadLinkKind::HeldSplitPart:
          add(Level::Note, name, 0,
              "a part of a split linked packet waiting for its other part; its other part "
              "completes it");
          break;
        case BadLinkKind::Orphan:
          add(Level::Warning, name, 0,
              "a part of a split linked packet whose other part never came; remove it when "
              "it is not wanted");
          break;
        case BadLinkKind::UnknownNetwork:
          add(Level::Warning, name, 0,
              "linked packets for a network this BBS does not have; add the network or remove "
              "the file (vorlix-dump shows them)");
          break;
        case BadLinkKind::CutTail:
          add(Level::Warning, name, 0,
              "the end of an outbound file that never became a whole packet (its writer "
              "stopped); the whole packets before it were forwarded; remove it when it is "
              "not wanted");
          break;
        case BadLinkKind::Other:
          add(Level::Note, name, 0, "a file the program did not name; look at it");
          break;
      }
    }
  }

  void summary() {
    // Printed directly and not through add(), so the line does not count itself. It must come
    // after all other steps for the numbers to be complete, for example "1 error, 0 warnings, 2
    // notes".
    print(run_.out,
          format("vorlix --check: %d %s, %d %s, %d %s\n", errors_,
                 errors_ == 1 ? "error" : "errors", warnings_,
                 warnings_ == 1 ? "warning" : "warnings", notes_, notes_ == 1 ? "note" : "notes"));
  }

  Run& run_;
  // Filled by the load in run() and read by sub_sending().
  SubsState subs_;
  // Heads the paths of the timer and its defaults: with /etc and a user bbs, the defaults file is
  // /etc/default/vorlix-bbs.
  std::string system_config_;
  std::string bbs_user_;
  // Empty until settings() has run; a finding made with it before then would be shown under
  // "vorlix".
  std::string settings_file_;
  bool remnote_reported_ = false;
  int errors_ = 0, warnings_ = 0, notes_ = 0;
};

}  // namespace

// Returns 1 when at least one error was found, else 0. The load goes into the caller's `run`, so
// its settings and tables are changed afterwards.
int run_setup_check(Run& run, std::string_view system_config) {
  SetupCheck check(run, system_config);
  return check.run();
}

}  // namespace vorlix
