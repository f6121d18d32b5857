/*
 * Runs IdentifyJvm against a fake platform whose command line, control groups and folders can be
 * set by hand. One test follows a process in a pod through to its label; the other checks when the
 * pods' folder is listed and what is still known when it yields no name.
 */
#include "watchdog/identify_jvm.h"

#include <gtest/gtest.h>

#include "support/fake_platform.h"

namespace {

TEST(IdentifyJvmTest, ReadsTheMainTheContainerAndThePodsName) {
  platform::FakePlatform fake;
  // The length is given because a C string would end at the first zero byte, after java: 5 + 4 + 6
  // + 17 = 32 bytes, each word's zero included.
  fake.watchedCommandLine = std::string("java\0-cp\0lib/*\0com.example.Main\0", 32);
  const std::string id(64, 'a');
  fake.watchedControlGroups =
      "0::/kubepods.slice/kubepods-burstable.slice/"
      "kubepods-burstable-pod0c4e9e4b_8b06_4e0b_a3b5_2a9c5b8f1d11.slice/cri-containerd-" +
      id + ".scope\n";
  // Another pod's folder, so that the right one must be picked by its UID; the slice above writes
  // that UID with underscores, the folders with hyphens.
  fake.folders[kPodLogsFolder]["kube-system_coredns-1_11111111-2222-3333-4444-555555555555"] = "";
  fake.folders[kPodLogsFolder]["shop_cart-7d9f8-x2x4z_0c4e9e4b-8b06-4e0b-a3b5-2a9c5b8f1d11"] = "";
  platform::WatchRefusal refusal;
  std::string why;
  const auto process = fake.Watch(4242, refusal, why);
  std::string commandLine;
  const target::JvmIdentity jvm = IdentifyJvm(*process, fake, commandLine);
  EXPECT_EQ(commandLine, fake.watchedCommandLine);
  EXPECT_EQ(jvm.processId, 4242U);
  EXPECT_EQ(jvm.main.name, "com.example.Main");
  EXPECT_EQ(jvm.container.id, id);
  ASSERT_TRUE(jvm.pod);
  EXPECT_EQ(jvm.pod->nameSpace, "shop");
  EXPECT_EQ(jvm.pod->name, "cart-7d9f8-x2x4z");
  EXPECT_EQ(target::IdentityLabel(jvm),
            "4242 com.example.Main in pod shop/cart-7d9f8-x2x4z, container aaaaaaaaaaaa");
}

TEST(IdentifyJvmTest, ListsThePodsFolderOnlyForAProcessInAPod) {
  platform::FakePlatform fake;
  platform::WatchRefusal refusal;
  std::string why;
  const auto process = fake.Watch(7, refusal, why);
  std::string commandLine;
  const target::JvmIdentity plain = IdentifyJvm(*process, fake, commandLine);
  EXPECT_EQ(target::IdentityLabel(plain), "7 app.jar");
  EXPECT_FALSE(plain.pod);
  for (const std::string& event : fake.events) EXPECT_NE(event, "list:/var/log/pods");

  // In a pod whose folder is not mounted in: the UID names the pod.
  fake.watchedControlGroups =
      "12:pids:/kubepods/burstable/pod0c4e9e4b-8b06-4e0b-a3b5-2a9c5b8f1d11/" +
      std::string(64, 'b') + "\n";
  // The same process object is asked again: it reports the control groups just set on the fake.
  const target::JvmIdentity pod = IdentifyJvm(*process, fake, commandLine);
  EXPECT_EQ(fake.events.back(), "list:/var/log/pods");
  EXPECT_FALSE(pod.pod);
  EXPECT_EQ(pod.container.podUid, "0c4e9e4b-8b06-4e0b-a3b5-2a9c5b8f1d11");
}

}  // namespace
