// Flood fills: the four-connected area around a point, bounded by a colour
// or made of a colour, painted with the DC's brush inside its clip. A span
// stack and a mask of visited pixels keep the work iterative and bounded
// by the area, whatever its shape.
#include "gdi/gdiint.h"

using namespace wn;

extern "C" {

int WnExtFloodFill(WnDc h, int32_t x, int32_t y, WnColour colour, uint32_t type) {
    if (type != WN_FLOODFILLBORDER && type != WN_FLOODFILLSURFACE) {
        WnSetLastError(87);
        return 0;
    }
    Guard g(wnLock());
    Dc *dc = dcGet(h);
    if (!dc || !dc->s.target) return 0;
    Surface *s = dc->s.target.get();
    WnPoint start = toDevice(dc, x, y);
    WnRect b = drawBounds(dc);
    if (start.x < b.left || start.x >= b.right || start.y < b.top || start.y >= b.bottom) return 0;
    uint32_t key = resolve(dc, colour);
    bool surface = type == WN_FLOODFILLSURFACE;
    auto inside = [&](int px, int py) { return (s->get(px, py) == key) == surface; };
    if (!inside(start.x, start.y)) return 0;
    Brush *brush = brushOf(dc);
    if (!brush || brush->style == WN_BS_NULL) return 1;
    uint32_t fill = resolve(dc, brush->colour);

    int w = b.right - b.left;
    std::vector<uint8_t> seen((size_t)w * (size_t)(b.bottom - b.top), 0);
    auto visited = [&](int px, int py) -> uint8_t & { return seen[(size_t)(py - b.top) * w + (px - b.left)]; };
    auto open = [&](int px, int py) { return !visited(px, py) && inside(px, py); };
    std::vector<WnPoint> stack{start};
    while (!stack.empty()) {
        WnPoint p = stack.back();
        stack.pop_back();
        if (!open(p.x, p.y)) continue;
        int l = p.x, r = p.x;
        while (l - 1 >= b.left && open(l - 1, p.y)) --l;
        while (r + 1 < b.right && open(r + 1, p.y)) ++r;
        for (int i = l; i <= r; ++i) {
            visited(i, p.y) = 1;
            s->set(i, p.y, fill);
        }
        // One seed per run of open pixels on the rows above and below.
        for (int ny : {p.y - 1, p.y + 1}) {
            if (ny < b.top || ny >= b.bottom) continue;
            bool run = false;
            for (int i = l; i <= r; ++i) {
                bool o = open(i, ny);
                if (o && !run) stack.push_back(WnPoint{i, ny});
                run = o;
            }
        }
    }
    touched(dc);
    return 1;
}

int WnFloodFill(WnDc dc, int32_t x, int32_t y, WnColour colour) {
    return WnExtFloodFill(dc, x, y, colour, WN_FLOODFILLBORDER);
}

}   // extern "C"
