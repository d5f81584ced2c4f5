/*
 * Checks the notices byte for byte as they reach a host tree's packet files, in both tree
 * flavours. The fixture builds a tree of two networks, makes the second current and hands its
 * lists to a test run. Each test sends through a HostQueue; what a commit leaves in the
 * directories is then compared with packets built by hand.
 */
#include "queue/outbound.h"

#include <gtest/gtest.h>

#include "console/version.h"
#include "queue/host_queue.h"
#include "tests/support/node_lists.h"
#include "tests/support/packet_files.h"
#include "tests/support/test_run.h"

namespace vorlix {
namespace {

class OutboundTest : public ::testing::TestWithParam<TreeFlavour> {
 protected:
  OutboundTest() : tree(GetParam()) {
    tree.network("WWIVNET", 1).network("LINKNET", 20).system_name("Test BBS").sysop_name("Al Op");
  }
  void SetUp() override {
    use_tree_networks(test.run(), tree);
    // Index 1 is LINKNET, node 20; a send that took the first network instead would show in both
    // directory checks.
    test.run().networks.current = 1;
    test.run().config.raw = tree.config().substr(0, HostConfig::kSize);
  }

  // What every notice of this system carries in its header.
  TestPacket notice(uint16_t to_node, uint16_t main_type, uint16_t minor_type,
                    std::string_view text) {
    TestPacket p;
    p.to_node = to_node;
    p.to_user = 1;
    p.from_node = 20;
    p.from_user = 1;
    p.main_type = main_type;
    p.minor_type = minor_type;
    // Taken from the test's clock after the sends, so the bytes agree only while that clock gives
    // the same second.
    p.date = static_cast<uint32_t>(test.system().now());
    p.data.assign(text);
    return p;
  }

  // Declared before `test`, which is built from it: members are made in this order.
  HostTree tree;
  TestRun test{tree};
  QueueState test_queue;
};

TEST_P(OutboundTest, NoticesGoToTheCurrentNetworkInOrder) {
  {
    // The inner block ends the queue's life before the directories are read.
    HostQueue queue(test.run(), test_queue);
    ASSERT_TRUE(send_ssm(test.run(), queue, "File FOO.ZIP not found.", 7));
    // 65535 is the largest node a uint16_t holds, and must reach the header unchanged.
    ASSERT_TRUE(send_ssm(test.run(), queue, "Second", 65535));
    ASSERT_TRUE(send_info_reply(test.run(), queue, 44));
    ASSERT_TRUE(queue.commit());
  }
  const std::string text =
      std::string("@20, [") + kVersionText + "] (" + build_stamp() + "), Test BBS, Al Op\n";
  EXPECT_EQ(host_packet_bytes(tree, tree.net_dir(1)),
            packet_file_bytes({notice(7, 15, 0, "File FOO.ZIP not found."),
                               notice(65535, 15, 0, "Second"), notice(44, 10, 514, text)}));
  EXPECT_TRUE(host_packet_files(tree, tree.net_dir(0)).empty());
}

TEST_P(OutboundTest, NothingIsQueuedWithoutANetwork) {
  // `current` stays 1 here, so it is the empty list that must stop both sends.
  test.run().networks.entries.clear();
  HostQueue queue(test.run(), test_queue);
  EXPECT_FALSE(send_ssm(test.run(), queue, "lost", 7));
  EXPECT_FALSE(send_info_reply(test.run(), queue, 7));
}

INSTANTIATE_TEST_SUITE_P(Trees, OutboundTest,
                         ::testing::Values(TreeFlavour::Dos, TreeFlavour::Wwiv5),
                         [](const auto& p) { return flavour_name(p.param); });

}  // namespace
}  // namespace vorlix
