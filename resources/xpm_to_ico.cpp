// Build-time tool: turns the program's XPM picture into a Windows icon file,
// one 4-bit (16-colour) image with an AND mask for the transparent pixels.
// The same input always gives the same bytes.
//
// Usage: xpm_to_ico input.xpm output.ico
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPaletteSize = 16;
constexpr int kBitsPerPixel = 4;
constexpr std::uint32_t kInfoHeaderSize = 40;
// Three 16-bit fields; with the 16 bytes of the one entry after it, the image starts at byte 22.
constexpr std::uint32_t kIconDirSize = 6;
constexpr std::uint32_t kIconEntrySize = 16;

// After ParseXpm succeeds, palette has exactly 16 entries and pixels has width * height, the pixel
// at x, y standing at y * width + x. IconFile relies on both.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB; entry 0 stays black for the masked pixels
  std::vector<int> pixels;             // palette index, or -1 for transparent; top row first
};

// The result is false in every case, so that a parser can report and give up in one return
// statement.
bool Fail(const std::string& message) {
  std::fprintf(stderr, "xpm_to_ico: %s\n", message.c_str());
  return false;
}

// The XPM's data are the C string literals in order.
std::vector<std::string> StringLiterals(const std::string& source) {
  std::vector<std::string> literals;
  std::size_t at = 0;
  while ((at = source.find('"', at)) != std::string::npos) {
    const std::size_t end = source.find('"', at + 1);
    if (end == std::string::npos) break;
    literals.push_back(source.substr(at + 1, end - at - 1));
    // Goes on behind the closing quote; from the quote itself the next search would take it for an
    // opening one.
    at = end + 1;
  }
  return literals;
}

// "#FF8000" gives 0x00FF8000. For a transparent colour rgb is left alone, and the caller must look
// at transparent first.
bool ParseColor(const std::string& value, std::uint32_t& rgb, bool& transparent) {
  transparent = value == "None" || value == "none";
  if (transparent) return true;
  if (value.size() != 7 || value[0] != '#') return false;
  rgb = static_cast<std::uint32_t>(std::stoul(value.substr(1), nullptr, 16));
  return true;
}

bool ParseXpm(const std::string& source, Picture& picture) {
  const std::vector<std::string> lines = StringLiterals(source);
  if (lines.empty()) return Fail("no XPM data");
  int colors = 0;
  int charsPerPixel = 0;
  std::istringstream header(lines[0]);
  // The icon's directory entry has one byte each for width and height, hence the limit of 255.
  if (!(header >> picture.width >> picture.height >> colors >> charsPerPixel) || picture.width <= 0 ||
      picture.width > 255 || picture.height <= 0 || picture.height > 255 || charsPerPixel <= 0) {
    return Fail("bad XPM header");
  }
  // Checked before any line is indexed: 5 colours and 32 rows need 1 + 5 + 32 = 38 strings.
  if (lines.size() < 1 + static_cast<std::size_t>(colors) + static_cast<std::size_t>(picture.height)) {
    return Fail("XPM data too short");
  }
  picture.palette.assign(1, 0);
  std::map<std::string, int> indexOf;
  for (int i = 0; i < colors; ++i) {
    const std::string& line = lines[1 + static_cast<std::size_t>(i)];
    // The key is cut off by position, not read as a word, because a blank can be one of its
    // characters.
    const std::string key = line.substr(0, static_cast<std::size_t>(charsPerPixel));
    std::istringstream words(line.substr(key.size()));
    std::string word;
    std::string value;
    while (words >> word) {
      // Words before the c entry are passed over: "s edge c #FF8000" gives "#FF8000". Without a c
      // entry value stays empty and ParseColor refuses it.
      if (word == "c" && (words >> value)) break;
    }
    std::uint32_t rgb = 0;
    bool transparent = false;
    if (!ParseColor(value, rgb, transparent)) return Fail("unsupported colour '" + value + "'");
    if (transparent) {
      indexOf[key] = -1;
      continue;
    }
    // Entry 0 is taken already, which leaves 15 for opaque colours; transparent ones take no entry
    // and do not count.
    if (picture.palette.size() == kPaletteSize) return Fail("more than 15 colours");
    indexOf[key] = static_cast<int>(picture.palette.size());
    picture.palette.push_back(rgb);
  }
  // Unused entries are filled with black, since the sizes and the colour count that IconFile
  // writes are for a full table.
  picture.palette.resize(kPaletteSize, 0);
  for (int y = 0; y < picture.height; ++y) {
    const std::string& row = lines[1 + static_cast<std::size_t>(colors) + static_cast<std::size_t>(y)];
    // The exact length keeps every substr below inside the row: 32 pixels of 2 characters need 64.
    if (row.size() != static_cast<std::size_t>(picture.width * charsPerPixel)) return Fail("bad row length");
    for (int x = 0; x < picture.width; ++x) {
      const auto it = indexOf.find(row.substr(static_cast<std::size_t>(x * charsPerPixel),
                                              static_cast<std::size_t>(charsPerPixel)));
      if (it == indexOf.end()) return Fail("pixel of an undefined colour");
      picture.pixels.push_back(it->second);
    }
  }
  return true;
}

// Low byte first, as icon files store numbers: 0x1234 becomes 34 12. Bits above the 16th are
// dropped.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Rows of a DIB are padded to whole 32-bit words.
std::uint32_t RowBytes(int width, int bitsPerPixel) {
  // 20 pixels at 4 bits are 80 bits: (80 + 31) / 32 = 3 words, 12 bytes. At 1 bit the same row
  // takes 4 bytes.
  return static_cast<std::uint32_t>((width * bitsPerPixel + 31) / 32 * 4);
}

std::vector<std::uint8_t> IconFile(const Picture& p) {
  const std::uint32_t xorRow = RowBytes(p.width, kBitsPerPixel);
  const std::uint32_t andRow = RowBytes(p.width, 1);
  const auto rows = static_cast<std::uint32_t>(p.height);
  // For 32 x 32 pixels the rows take 16 and 4 bytes, so 40 + 64 + 20 * 32 = 744.
  const std::uint32_t imageSize = kInfoHeaderSize + kPaletteSize * 4 + (xorRow + andRow) * rows;

  std::vector<std::uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // an icon, not a cursor
  Put16(out, 1);  // one image
  out.push_back(static_cast<std::uint8_t>(p.width));
  out.push_back(static_cast<std::uint8_t>(p.height));
  out.push_back(kPaletteSize);
  out.push_back(0);
  Put16(out, 1);  // planes
  Put16(out, kBitsPerPixel);
  Put32(out, imageSize);
  Put32(out, kIconDirSize + kIconEntrySize);

  // BITMAPINFOHEADER; the height counts the colour image and the mask.
  Put32(out, kInfoHeaderSize);
  Put32(out, static_cast<std::uint32_t>(p.width));
  Put32(out, rows * 2);
  Put16(out, 1);
  Put16(out, kBitsPerPixel);
  Put32(out, 0);  // BI_RGB
  Put32(out, (xorRow + andRow) * rows);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, kPaletteSize);
  Put32(out, 0);
  for (const std::uint32_t rgb : p.palette) {
    out.push_back(static_cast<std::uint8_t>(rgb));        // blue
    out.push_back(static_cast<std::uint8_t>(rgb >> 8));   // green
    out.push_back(static_cast<std::uint8_t>(rgb >> 16));  // red
    out.push_back(0);
  }
  // Both bitmaps are stored bottom row first.
  for (int y = p.height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(xorRow, 0);
    for (int x = 0; x < p.width; ++x) {
      const int index = p.pixels[static_cast<std::size_t>(y * p.width + x)];
      // A masked pixel must be black: Windows keeps the screen where the mask is set and then XORs
      // the colour in, so another colour would alter the background.
      const auto nibble = static_cast<std::uint8_t>(index < 0 ? 0 : index);
      // The left pixel of a pair takes the high four bits: indexes 3 and 5 give 0x35.
      row[static_cast<std::size_t>(x / 2)] |= x % 2 == 0 ? static_cast<std::uint8_t>(nibble << 4) : nibble;
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = p.height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(andRow, 0);
    for (int x = 0; x < p.width; ++x) {
      if (p.pixels[static_cast<std::size_t>(y * p.width + x)] < 0) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

// Exit status 2 is for wrong usage, 1 for a failed read, parse or write. The output is opened only
// after the picture parsed, so a bad picture leaves an existing icon as it was.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xpm_to_ico input.xpm output.ico\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    Fail(std::string("cannot read ") + argv[1]);
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture picture;
  if (!ParseXpm(source, picture)) return 1;
  const std::vector<std::uint8_t> icon = IconFile(picture);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
  // Closed before the test, so that an error in writing out the last buffered bytes is seen too.
  out.close();
  if (!out) {
    Fail(std::string("cannot write ") + argv[2]);
    return 1;
  }
  return 0;
}
