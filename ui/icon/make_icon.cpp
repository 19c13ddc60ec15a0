// Draws the program's icon and writes it as a .ico file: a game archive (a crate with
// metal bands) and a green arrow that drops the patch into it. Six images: 48, 32 and
// 16 pixels, each once with a 256-colour palette and once with 32-bit colour and alpha.
//
// Built and run with the host's compiler during the build: make_icon OUT.ico
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;  // straight colour, 0..1
};

Rgba over(const Rgba& top, const Rgba& below) {
  const double a = top.a + below.a * (1 - top.a);
  if (a <= 0) return {};
  auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

Rgba rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }

Rgba lerp(const Rgba& p, const Rgba& q, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t,
          p.a + (q.a - p.a) * t};
}

bool inRect(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// A point in a triangle, by the signs of the three edge functions.
bool inTriangle(double x, double y, double ax, double ay, double bx, double by, double cx,
                double cy) {
  auto edge = [&](double px, double py, double qx, double qy) {
    return (qx - px) * (y - py) - (qy - py) * (x - px);
  };
  const double e0 = edge(ax, ay, bx, by), e1 = edge(bx, by, cx, cy), e2 = edge(cx, cy, ax, ay);
  return (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
}

// The picture on a unit square, y downwards; one sample.
Rgba sample(double x, double y) {
  Rgba c;
  // The crate: wood with darker planks, an outline and two metal bands.
  const double cx0 = 0.10, cx1 = 0.90, cy0 = 0.44, cy1 = 0.94;
  if (inRect(x, y, cx0, cy0, cx1, cy1)) {
    const bool edge = !inRect(x, y, cx0 + 0.05, cy0 + 0.05, cx1 - 0.05, cy1 - 0.05);
    Rgba wood = lerp(rgb(222, 164, 88), rgb(170, 110, 46), (y - cy0) / (cy1 - cy0));
    if (std::fmod((y - cy0) / 0.125, 1.0) < 0.12) wood = lerp(wood, rgb(120, 72, 24), 0.5);
    if (inRect(x, y, 0.24, cy0, 0.33, cy1) || inRect(x, y, 0.67, cy0, 0.76, cy1))
      wood = lerp(rgb(196, 204, 214), rgb(120, 130, 144), (y - cy0) / (cy1 - cy0));
    c = edge ? rgb(92, 52, 14) : wood;
  }
  // The lid, a little wider, lighter.
  if (inRect(x, y, 0.05, 0.38, 0.95, 0.48)) {
    const bool edge = !inRect(x, y, 0.09, 0.41, 0.91, 0.45);
    c = edge ? rgb(92, 52, 14) : rgb(236, 186, 110);
  }
  // The arrow: a shaft and a head pointing into the crate, with a dark rim.
  auto arrow = [&](double grow) {
    return inRect(x, y, 0.38 - grow, 0.04 - grow, 0.62 + grow, 0.40) ||
           inTriangle(x, y, 0.18 - grow * 1.6, 0.36 - grow * 0.6, 0.82 + grow * 1.6,
                      0.36 - grow * 0.6, 0.50, 0.74 + grow * 1.6);
  };
  if (arrow(0.045)) c = over(rgb(18, 84, 26), c);
  if (arrow(0.0)) c = lerp(rgb(120, 226, 104), rgb(40, 160, 48), y / 0.74);
  return c;
}

using Image = std::vector<Rgba>;  // size*size, rows from the top

Image render(int size) {
  constexpr int kSub = 8;  // samples per pixel on each axis
  Image img(static_cast<size_t>(size * size));
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const Rgba s = sample((px + (sx + 0.5) / kSub) / size, (py + (sy + 0.5) / kSub) / size);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      Rgba& out = img[static_cast<size_t>(py * size + px)];
      if (a > 0) out = {r / a, g / a, b / a, a / (kSub * kSub)};
    }
  }
  return img;
}

// A fixed palette: the 6 x 6 x 6 colour cube, then 40 greys.
std::array<std::array<uint8_t, 3>, 256> palette() {
  std::array<std::array<uint8_t, 3>, 256> p{};
  size_t i = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        p[i++] = {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                  static_cast<uint8_t>(b * 51)};
  for (int k = 0; i < 256; ++i, ++k) {
    const auto v = static_cast<uint8_t>(k * 255 / 39);
    p[i] = {v, v, v};
  }
  return p;
}

uint8_t toByte(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

int nearest(const std::array<std::array<uint8_t, 3>, 256>& pal, uint8_t r, uint8_t g, uint8_t b) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < 256; ++i) {
    const auto& c = pal[static_cast<size_t>(i)];
    const long dr = c[0] - r, dg = c[1] - g, db = c[2] - b;
    const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void put16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One icon image: BITMAPINFOHEADER (double height), palette, colour rows, mask rows,
// rows bottom-up, each padded to four bytes.
std::vector<uint8_t> iconImage(const Image& img, int size, int bits) {
  const auto pal = palette();
  const size_t colourStride = static_cast<size_t>((size * bits / 8 + 3) / 4 * 4);
  const size_t maskStride = static_cast<size_t>(((size + 7) / 8 + 3) / 4 * 4);
  std::vector<uint8_t> out;
  put32(out, 40);
  put32(out, static_cast<uint32_t>(size));
  put32(out, static_cast<uint32_t>(size * 2));
  put16(out, 1);
  put16(out, static_cast<unsigned>(bits));
  put32(out, 0);  // BI_RGB
  put32(out, static_cast<uint32_t>((colourStride + maskStride) * static_cast<size_t>(size)));
  put32(out, 0);
  put32(out, 0);
  put32(out, bits == 8 ? 256 : 0);
  put32(out, 0);
  if (bits == 8) {
    for (const auto& c : pal) {
      out.push_back(c[2]);
      out.push_back(c[1]);
      out.push_back(c[0]);
      out.push_back(0);
    }
  }
  std::vector<uint8_t> mask;
  for (int row = size - 1; row >= 0; --row) {
    std::vector<uint8_t> colour(colourStride, 0), maskRow(maskStride, 0);
    for (size_t x = 0; x < static_cast<size_t>(size); ++x) {
      const Rgba& p = img[static_cast<size_t>(row * size) + x];
      // The palette image has no alpha: a pixel is either drawn or see-through.
      const bool clear = bits == 8 ? p.a < 0.5 : p.a <= 0;
      if (clear) maskRow[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      const uint8_t r = toByte(p.r), g = toByte(p.g), b = toByte(p.b);
      if (bits == 8) {
        colour[x] = clear ? 0 : static_cast<uint8_t>(nearest(pal, r, g, b));
      } else {
        uint8_t* q = &colour[x * 4];
        q[0] = b;
        q[1] = g;
        q[2] = r;
        q[3] = toByte(p.a);
        if (clear) q[0] = q[1] = q[2] = 0;
      }
    }
    out.insert(out.end(), colour.begin(), colour.end());
    mask.insert(mask.end(), maskRow.begin(), maskRow.end());
  }
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon OUT.ico\n");
    return 2;
  }
  struct Entry {
    int size, bits;
    std::vector<uint8_t> data;
  };
  std::vector<Entry> entries;
  for (int size : {48, 32, 16}) {
    const Image img = render(size);
    for (int bits : {8, 32}) entries.push_back({size, bits, iconImage(img, size, bits)});
  }

  std::vector<uint8_t> file;
  put16(file, 0);
  put16(file, 1);  // an icon
  put16(file, static_cast<unsigned>(entries.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
  for (const Entry& e : entries) {
    file.push_back(static_cast<uint8_t>(e.size));
    file.push_back(static_cast<uint8_t>(e.size));
    file.push_back(0);  // colour count: 0 for 256 colours and more
    file.push_back(0);
    put16(file, 1);
    put16(file, static_cast<unsigned>(e.bits));
    put32(file, static_cast<uint32_t>(e.data.size()));
    put32(file, offset);
    offset += static_cast<uint32_t>(e.data.size());
  }
  for (const Entry& e : entries) file.insert(file.end(), e.data.begin(), e.data.end());

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "make_icon: could not write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
