// Every name of a file or directory the program keeps for itself beside the
// host's, in one list: what it is, who makes it and who sweeps it. A name
// the host's software never takes (its router takes P*.NET, its tools the
// host files by name) and that no other program writes. The constants that
// other folders use stand here; the folders named own the files.
//
//   name                       where             made by               swept by
//   <unique>.VLQ               network dirs      queue/host_queue (a   queue/recovery, at
//                                                batch), linking/      start-up
//                                                forward (a kept
//                                                tail), inbound/
//                                                analysis (LASTSYS)
//   <unique>.VLH               network dirs      queue/host_queue      taken up by inbound/
//                                                (hold)                analysis
//   <unique>.VLW               beside the file   queue: write-backs,   queue/recovery (main
//                              it replaces       replacement_file      and network dirs);
//                                                (fileserv, inbound)   inbound's tidy (data
//                                                                      dir, FILEPART\)
//                                                                      through queue/recovery
//   <n>.VLC (a commit's        main dir          queue/record          queue/recovery
//     record, 8 digits)
//   VORLIX.JN$ (a record       main dir          queue/record          queue/recovery
//     before its name)
//   VORLIX.JNL (the record     main dir          versions before       queue/recovery
//     of the versions before)
//   VORLIX.JNM, VORLIX.JM$     main dir          queue/sync_policy     queue/recovery
//   VORLIX.JNX, VORLIX.JX$     main dir          queue/lost_marks (at  inbound/dead_net (a
//     (marks lost with their                     start-up)             run matched), queue/
//     file)                                                            lost_marks (30 days)
//   <unique>.VLY (a commit's   main dir          subs/post_tally       logs (the post log)
//     post tallies)
//   VORLIX.TAL (the tallies    main dir          versions before       logs (the post log)
//     of the versions before)
//   L<key>.$$$ (tallies)       main dir          subs/post_tally       logs (the post log)
//   VORLIX.LCK                 main dir          driver/run_lock       driver/run_lock
//   LOCAL.VLN, LOCAL.VLS       network dirs      inbound/taken_local   inbound (given back)
//   <unique>.VLA               network dirs      inbound/taken_local   absorbed by inbound/
//                                                                      analysis
//   DEAD.VLD                   network dirs      inbound/dead_net      kept (how far the
//                                                                      host's dead.net is
//                                                                      looked at)
//   S<node>.VLX                network dirs      linking/forward       linking/forward
//   S<node>.VLE (a cut tail)   network dirs      linking/forward       linking/forward, to
//                                                                      BADLINK\P<unique>.CUT
//   REQUESTS.VLR               network dirs      fileserv/             fileserv/
//                                                request_tries (a      request_tries (one
//                                                write-back of the     left empty, and
//                                                request's commit)     REQUESTS.VL$ of the
//                                                                      versions before)
//   FILEREQ.VLD                network dirs      fileserv/daily_limit  fileserv/daily_limit
//                                                (a write-back of the  (earlier days dropped
//                                                answer's commit)      at each rewrite)
//   <id>.VLT, <id>.VL$,        FILEPART\         inbound/              inbound/file_part
//   <id><nnnnn>.VLP, <id>.VLF                    transfer_store        (tidy)
//   <id><nnnnn>.VL$ (a part    FILEPART\         inbound/file_part     inbound/file_part
//     its commit renames)                                              (tidy, sparing one a
//                                                                      record names)
//   SIZE.VLD                   FILEPART\         inbound/file_part     kept (the day of the
//                                                (size warning)        last warning)
//   <id>.VLJ                   upload dir        inbound/file_part     inbound/file_part
//                                                (a join)              (tidy)
//   TEMPEPR.$$$, VORLIXPR.$$$  network dirs,     linking/registration  linking/registration
//                              main dir
//   TEMP$$$.NET                network dirs      linking/callouts      linking/callouts
//   TEMP.INI, TEMP$$$.INI      main dir          linking/link_table    linking/link_table
//   INVALID.INI, PEBRO.BAK     main dir          linking/link_table    kept for the sysop
//   BADLINK\ (HOLDPART.$$$,    main dir          driver/start_up,      the sysop
//     *.HL1, *.HL2 in it)                        linking/linked_parts
#pragma once

namespace vorlix {

// Each commit's record is a file of its own, numbered in the order the
// commits were made; the versions before kept one record under
// kIntentRecord, still rolled forward (before every numbered one).
inline constexpr char kIntentRecord[] = "VORLIX.JNL";
inline constexpr char kIntentWork[] = "VORLIX.JN$";
inline constexpr char kRecordExt[] = ".VLC";
inline constexpr char kRecordPattern[] = "*.VLC";
// Marks written by a commit but left to reach the disk in the system's own
// time (see Settle::MarksLater): the record of them, with the same lines.
inline constexpr char kMarksRecord[] = "VORLIX.JNM";
inline constexpr char kMarksWork[] = "VORLIX.JM$";
// Runs of marks whose file was gone when a start-up came to write them
// again (see queue/lost_marks.h).
inline constexpr char kLostMarks[] = "VORLIX.JNX";
inline constexpr char kLostMarksWork[] = "VORLIX.JX$";
inline constexpr char kQueueWorkExt[] = ".VLQ";
inline constexpr char kQueueWorkPattern[] = "*.VLQ";
inline constexpr char kHeldExt[] = ".VLH";
inline constexpr char kHeldPattern[] = "*.VLH";
inline constexpr char kWriteWorkExt[] = ".VLW";
inline constexpr char kWriteWorkPattern[] = "*.VLW";
inline constexpr char kDeadNetRecord[] = "DEAD.VLD";

}  // namespace vorlix
