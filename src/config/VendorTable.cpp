// The vendor table: product-line data. Codes are compared with the local id's first two
// letters without regard to case.
#include "config/VendorTable.h"

namespace objstore {

const VendorRow kVendorTable[kVendorRowCount] = {
    // The maker's own families.
    {"vl", "Vorlent Laser", 1, "Halvox"},
    {"vl", "Vorlent Laser", 1, "Vorlent"},
    {"vi", "Vorlent Inkjet", 0, "Vorlent"},
    {"vi", "Vorlent Inkjet", 0, "Inkora"},
    {"vs", "Vorlent Scan", 1, "Scanvox"},
    // OEM partners' families.
    {"tq", "Tessaro Imaging", 0, "Tessaro"},
    {"tq", "Tessaro Imaging", 1, "Tessaro Pro"},
    {"kv", "Korvane Office", 0, "Korvane"},
    {"pl", "Pelleron Systems", 1, "Pelleron"},
    {"mr", "Mirova Document", 0, "Mirova"},
    {"cs", "Caspel Print", 1, "Caspel"},
    {"dm", "Dunmere", 0, "Dunmere"},
    {"ov", "Orvik Business", 1, "Orvik"},
    {"zt", "Zentiq Imaging", 0, "Zentiq"},
    {"am", "Aldmoor Office", 1, "Aldmoor"},
    {"bw", "Brindlewick", 0, "Brindlewick"},
    {"qn", "Quennel Print", 1, "Quennel"},
    // The generic families.
    {"gn", "GenericLaser", 1, "Generic"},
    {"gn", "GenericScanner", 1, "Generic"},
};

}  // namespace objstore
