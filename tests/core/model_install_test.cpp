/*
 * Checks the order and the outcome of download_then_load without any real download or model. Steps
 * builds a ModelInstall whose callbacks only log: download and load note that they ran and return
 * a result chosen by the test, and enter notes each stage it is told. The tests compare whole
 * logs, so a step that is missing, extra or out of order fails them.
 */
#include "core/model_install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovik::core {
namespace {

// Records every stage told, as "Downloading 0.5", "Loading", "Ready", "Failed why".
struct Steps {
    std::vector<std::string> told;
    // The work that was run, kept apart from the stages told, so that a skipped step shows even if
    // the stages look right.
    std::vector<std::string> ran;

    // The callbacks hold a pointer to this Steps, which must outlive the ModelInstall. The two
    // results are copied into them because the parameters are gone when the callbacks run.
    ModelInstall install(bool present, std::expected<void, std::string> download_result,
                         std::expected<void, std::string> load_result) {
        return {.present = present,
                .download =
                    [this, download_result](const ModelDownloadProgress& progress) {
                        ran.push_back("download");
                        // Progress is told twice before the result is returned, so a download that
                        // fails still leaves "0.0" and "0.5" in the log.
                        progress(0.0);
                        progress(0.5);
                        return download_result;
                    },
                .load =
                    [this, load_result] {
                        ran.push_back("load");
                        return load_result;
                    },
                .enter =
                    [this](ModelStage stage, double progress, const std::string& message) {
                        switch (stage) {
                            case ModelStage::Downloading:
                                // std::to_string writes six decimals, so 0.5 becomes "0.500000"
                                // and its first three characters are "0.5".
                                told.push_back("Downloading " + std::to_string(progress).substr(0, 3));
                                break;
                            case ModelStage::Loading:
                                told.push_back("Loading");
                                break;
                            case ModelStage::Ready:
                                told.push_back("Ready");
                                break;
                            case ModelStage::Failed:
                                told.push_back("Failed " + message);
                                break;
                        }
                    }};
    }
};

TEST(ModelInstallTest, PresentFilesLoadWithoutADownload) {
    Steps steps;
    // An empty {} is a success for these results. The download result is not used here, since the
    // files are present.
    EXPECT_TRUE(download_then_load(steps.install(true, {}, {})));
    EXPECT_EQ(steps.ran, (std::vector<std::string>{"load"}));
    EXPECT_EQ(steps.told, (std::vector<std::string>{"Loading", "Ready"}));
}

TEST(ModelInstallTest, MissingFilesDownloadThenLoad) {
    Steps steps;
    EXPECT_TRUE(download_then_load(steps.install(false, {}, {})));
    EXPECT_EQ(steps.ran, (std::vector<std::string>{"download", "load"}));
    EXPECT_EQ(steps.told, (std::vector<std::string>{"Downloading 0.0", "Downloading 0.5", "Loading", "Ready"}));
}

TEST(ModelInstallTest, AFailedDownloadIsNeverLoaded) {
    Steps steps;
    // After the failed download neither the load nor the Loading stage may appear, and the
    // download's message has to arrive unchanged in the Failed stage.
    EXPECT_FALSE(download_then_load(steps.install(false, std::unexpected(std::string("no network")), {})));
    EXPECT_EQ(steps.ran, (std::vector<std::string>{"download"}));
    EXPECT_EQ(steps.told, (std::vector<std::string>{"Downloading 0.0", "Downloading 0.5", "Failed no network"}));
}

TEST(ModelInstallTest, AFailedLoadFailsWithItsReason) {
    Steps steps;
    // Loading is told before the load runs, so it stands in the log even though the load fails.
    // Ready must not follow.
    EXPECT_FALSE(download_then_load(steps.install(true, {}, std::unexpected(std::string("bad file")))));
    EXPECT_EQ(steps.told, (std::vector<std::string>{"Loading", "Failed bad file"}));
}

}  // namespace
}  // namespace tovik::core
