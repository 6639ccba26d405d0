// pellora scenes on recordings whose search once went wrong: a picture smaller than 1280x720
// (whose histogram could never reach the full threshold), 192-byte packets with the AAC as
// private data (its sound was never found), AAC bursts with the user's own .aac
// beside the video (that file is decoded), and a decoder that breaks off halfway through the
// sound (a crash or an error exit fails the search; a clean early end is a short sound).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pellora_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> aac_names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".aac") != std::string::npos) names.push_back(name);
    }
    return names;
}

// The scenes recordings change scene inside pauses at frames 180 and 540.
TEST(ScenesRecordings, ASmallPictureGetsItsTags) {
    // At 640x360 no histogram distance reaches 300000 (at most 230400); the threshold there
    // is 75000.
    const std::string dir = make_work_dir({"scenes_small.ts"});
    const run_result r = run_pellora({"scenes", "scenes_small.ts"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "180\t00:00:06.00\n540\t00:00:18.01\n");
    EXPECT_EQ(read_list(dir + "/scenes_small.scl"), (std::vector<int32_t>{180, 540}));
}

TEST(ScenesRecordings, PacketsOf192BytesGetTheTagsOf188ByteOnes) {
    for (const std::string name : {"scenes_m2", "scenes_h264"}) {
        SCOPED_TRACE(name);
        // Each searched in a folder of its own: both would use the same .scl.
        const std::string dir = make_work_dir({name + ".m2ts"});
        const run_result ts = run_pellora({"scenes", name + ".ts"}, make_work_dir({name + ".ts"}));
        const run_result m2ts = run_pellora({"scenes", name + ".m2ts"}, dir);
        EXPECT_EQ(ts.status, 0) << ts.err;
        EXPECT_EQ(m2ts.status, 0) << m2ts.err;
        EXPECT_EQ(ts.out, "180\t00:00:06.00\n540\t00:00:18.01\n");
        EXPECT_EQ(m2ts.out, ts.out);
        EXPECT_EQ(messages(m2ts.err), messages(ts.err));
        EXPECT_EQ(read_list(dir + "/" + name + ".scl"), (std::vector<int32_t>{180, 540}));
    }
}

TEST(ScenesRecordings, BurstsBesideTheUsersAacTakeTheTagsOfThatFile) {
    // The user's AAC pauses only at 17.8-18.3 s, the sound in the bursts at 6 s too: the tags
    // say which was heard. Burst bytes tested as sound are never silent and gave no tags.
    const std::string dir = make_work_dir({"scenes_bursts.mkv"});
    const std::string aac = dir + "/scenes_bursts_main.aac";
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                           "'aevalsrc=if(between(t\\,17.8\\,18.3)\\,0\\,0.4*sin(2*PI*330*t))"
                           ":s=48000:c=stereo:d=24.024' -c:a aac -b:a 128k -f adts '" +
                           aac + "'")
                              .c_str()),
              0);
    const std::string before = read_file(aac);
    const run_result r = run_pellora({"scenes", "scenes_bursts.mkv"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "540\t00:00:18.01\n");
    EXPECT_EQ(read_list(dir + "/scenes_bursts.scl"), std::vector<int32_t>{540});
    // The user's file is only read.
    EXPECT_EQ(read_file(aac), before);
    EXPECT_EQ(aac_names(dir), std::vector<std::string>{"scenes_bursts_main.aac"});
}

// pellora and its module copied into a folder of their own, beside a faad.EXE that runs the
// real decoder for `bytes` bytes of output and then ends as `then` says.
std::string install_breaking_decoder(int64_t bytes, const std::string& then) {
    const std::string dir = make_work_dir();
    const fs::path build = fs::path(PELLORA_EXE).parent_path();
    fs::copy_file(PELLORA_EXE, dir + "/pellora");
    fs::copy_file(build / "pellora.so", dir + "/pellora.so");
    std::ofstream(dir + "/faad.EXE") << "#!/bin/sh\n\"" << (build / "faad.EXE").string()
                                     << "\" \"$@\" | head -c " << bytes << "\n"
                                     << then << "\n";
    fs::permissions(dir + "/faad.EXE", fs::perms::owner_all);
    return dir + "/pellora";
}

TEST(ScenesRecordings, ADecoderThatBreaksOffHalfwayFailsTheSearchUnlessItEndsCleanly) {
    struct decoder_case {
        const char* then;
        int status;
        const char* reason;  // null: a list with the first scene change only
    };
    const decoder_case cases[] = {
        {"kill -SEGV $$", 1, "decoder killed by signal 11"},
        {"exit 3", 1, "decoder exited with status 3"},
        {"exit 0", 0, nullptr},  // a sound shorter than the video
    };
    for (const decoder_case& c : cases) {
        SCOPED_TRACE(c.then);
        // About 10 s of the 24 s of 48 kHz stereo: past the first pause, short of the second.
        const std::string exe = install_breaking_decoder(2000000, c.then);
        const std::string dir = make_work_dir({"scenes_bursts.mkv"});
        const run_result r = run_pellora({"scenes", "scenes_bursts.mkv"}, dir, {}, "", exe);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.reason) {
            EXPECT_EQ(r.out, "180\t00:00:06.00\n");
            EXPECT_EQ(read_list(dir + "/scenes_bursts.scl"), std::vector<int32_t>{180});
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(std::string("pellora: scenes_bursts.mkv: scene search failed: ") +
                                 c.reason + "\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(dir + "/scenes_bursts.scl"));
        }
        // The AAC taken out of the bursts is gone at every end, and no part of a list stays.
        EXPECT_TRUE(aac_names(dir).empty());
        EXPECT_FALSE(fs::exists(dir + "/scenes_bursts.scl.part"));
    }
}

}  // namespace
