// Every name of a file or directory the program keeps for itself beside the
// host's, in one list: what it is, who makes it and who sweeps it. A name
// the host's software never takes (its router takes P*.NET, its tools the
// host files by name) and that no other program writes. The constants that
// other folders use stand here; the folders named own the files.
//
//   name                          in                      made by                     swept by
//   <unique>.VLQ                  each network's dir      queue/host_queue (a batch),  queue/recovery (start-up)
//                                                         linking/forward (a kept tail),
//                                                         inbound/analysis (LASTSYS.VLQ)
//   <unique>.VLH                  each network's dir      queue/host_queue (hold)      taken up by inbound/analysis
//   <unique>.VLW                  beside the file it      queue (write-backs, and      queue/recovery (main dir,
//                                 replaces                replacement_file for         network dirs, the data dir,
//                                                         fileserv, inbound)           FILEPART\)
//   VORLIX.JNL, VORLIX.JN$        BBS main dir            queue/record (the commit)    queue/recovery
//   VORLIX.JNM, VORLIX.JM$        BBS main dir            queue/sync_policy            queue/recovery
//   VORLIX.TAL                    BBS main dir            subs/post_tally              subs/post_tally
//   VORLIX.LCK                    BBS main dir            driver/run_lock              driver/run_lock
//   LOCAL.VLN, LOCAL.VLS          each network's dir      inbound/taken_local          inbound (given back)
//   <unique>.VLA                  each network's dir      inbound/taken_local          absorbed by inbound/analysis
//   S<node>.VLX                   each network's dir      linking/forward              linking/forward
//   REQUESTS.VLR, REQUESTS.VL$    each network's dir      fileserv/request_tries       fileserv/request_tries
//   FILEPART\<id>.VLT, .VL$,      FILEPART\               inbound/transfer_store       inbound/file_part (tidy)
//     <id><nnnnn>.VLP, <id>.VLF
//   <id>.VLJ                      the upload dir          inbound/file_part (a join)   inbound/file_part (tidy)
//   TEMPEPR.$$$, VORLIXPR.$$$     network dir, main dir   linking/registration         linking/registration
//   BADLINK\ (and HOLDPART.$$$,   BBS main dir            driver/start_up,             the sysop
//     *.HL1, *.HL2 in it)                                 linking/linked_parts
#pragma once

namespace vorlix {

inline constexpr char kIntentRecord[] = "VORLIX.JNL";
inline constexpr char kIntentWork[] = "VORLIX.JN$";
// Marks written by a commit but left to reach the disk in the system's own
// time (see Settle::MarksLater): the record of them, with the same lines.
inline constexpr char kMarksRecord[] = "VORLIX.JNM";
inline constexpr char kMarksWork[] = "VORLIX.JM$";
inline constexpr char kQueueWorkExt[] = ".VLQ";
inline constexpr char kQueueWorkPattern[] = "*.VLQ";
inline constexpr char kHeldExt[] = ".VLH";
inline constexpr char kHeldPattern[] = "*.VLH";
inline constexpr char kWriteWorkExt[] = ".VLW";
inline constexpr char kWriteWorkPattern[] = "*.VLW";

}  // namespace vorlix
