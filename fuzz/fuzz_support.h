// Shared set-up of the fuzz targets.
#pragma once

namespace tovik::fuzz {

// Points TOVIK_DATA_DIR at a new private temporary folder for this process (in /dev/shm when there is
// one; removed at exit), for targets whose reader works on files. Call from LLVMFuzzerInitialize.
void use_private_data_folder();

}  // namespace tovik::fuzz
