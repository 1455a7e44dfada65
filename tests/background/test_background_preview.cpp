// The background editor's image preview: images made by ImageMagick, shown
// fitted into the preview box with the source's nearest samples (checked
// against ImageMagick's own reading of the file), images that fit shown at
// their own size and centred, and files that are no images.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bg_fixture.h"
#include "quarn/risystem.h"
#include "quarn/risysfile.h"

namespace {

// The pixels of an image file as ImageMagick reads them: 8-bit red, green,
// blue, row after row.
std::vector<unsigned char> bgpvRgb(const std::string &file, const std::string &raw) {
    const std::string command = "convert '" + file + "' -depth 8 'rgb:" + raw + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(raw, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One pixel of the file as ImageMagick reports it, "r,g,b" in 0..255.
std::string bgpvPixel(const std::string &file, int x, int y) {
    const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    const std::string command = "convert '" + file + "' -format '%[fx:int(255*" + at + ".r+0.5)],%[fx:int(255*" +
                                at + ".g+0.5)],%[fx:int(255*" + at + ".b+0.5)]' info:";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

std::string bgpvText(uint32_t pixel) {
    return std::to_string((pixel >> 16) & 0xFF) + "," + std::to_string((pixel >> 8) & 0xFF) + "," +
           std::to_string(pixel & 0xFF);
}

// The kernel's close callback in place while a test watches it: counts the
// files it is handed and passes them on to the callback it replaced.
RtFileCloseFunc bgpvPreviousClose = nullptr;
int bgpvCloses = 0;
RtStatus bgpvCountingClose(void *file) {
    ++bgpvCloses;
    return bgpvPreviousClose ? bgpvPreviousClose(file) : 2;
}

class BgPreview : public bgfix::Fixture {
protected:
    // A background of the scaled-image shader naming the file, in an editor.
    RcWidgetBackgroundEditor *showFile(const std::string &file) {
        RcWidgetBackgroundEditor *w = open();
        RcBackGroundEditor *e = editorOf(w);
        if (!e) return w;
        RtEntity *b = background(e->GetShaderIndex(RcBackGroundEditor::KIND_IMAGE));
        EXPECT_FALSE(RI_STATUS_FAILED(
            setArgument(b, e->GetArgIndex(RcBackGroundEditor::ARG_FILE_NAME), textValue(file))));
        EXPECT_EQ(w->SetEntity(b, 0), 0u);
        pump();
        return w;
    }
    // The preview control's rectangle in the editor and the bitmap it shows.
    static WnRect previewRect(RcBaseWindow *w) {
        WnRect r{};
        RfChildRectInParent(w->GetWindow()->GetSafeHwnd(), control(w, 50010)->GetSafeHwnd(), &r);
        return r;
    }
    static std::vector<uint32_t> shown(RcBaseWindow *w, int width, int height) {
        auto bitmap = (WnBitmap)control(w, 50010)->SendMessage(WN_STM_GETIMAGE, WN_IMAGE_BITMAP, 0);
        std::vector<uint32_t> pixels((size_t)width * height);
        if (!bitmap || !WnTestReadBitmap(bitmap, 0, 0, width, height, pixels.data())) pixels.clear();
        return pixels;
    }
};

struct BgpvCase {
    const char *name;
    int width, height;
};

// Large checkerboards of two colours that differ in every channel are
// fitted into the box; a small one fits and is shown as it is.
TEST_F(BgPreview, ImagesAreShownAspectFittedWithTheirNearestSamples) {
    const BgpvCase cases[] = {{"wide", 1000, 500}, {"tall", 300, 900}, {"small", 40, 30}};
    for (const BgpvCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path((std::string(c.name) + ".bmp").c_str());
        // 50-pixel squares (10 for the small one) of two colours.
        const int square = c.width >= 100 ? 50 : 10;
        const std::string make = "convert -size " + std::to_string(square) + "x" + std::to_string(square) +
                                 " xc:'rgb(200,30,60)' xc:'rgb(20,180,240)' +append \\( +clone -flop \\) -append"
                                 " -write mpr:tile +delete -size " +
                                 std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " tile:mpr:tile -type TrueColor 'BMP3:" + file + "'";
        ASSERT_EQ(run(make), 0);
        ASSERT_EQ(run("test \"$(identify -format '%w %h %z' '" + file + "')\" = '" + std::to_string(c.width) + " " +
                      std::to_string(c.height) + " 8'"),
                  0);
        const std::vector<unsigned char> source = bgpvRgb(file, path("source.rgb"));
        ASSERT_EQ(source.size(), (size_t)c.width * c.height * 3);

        RcWidgetBackgroundEditor *w = showFile(file);
        RcBackGroundEditor *e = editorOf(w);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetKind(), RcBackGroundEditor::KIND_IMAGE);
        const WnSize box = e->GetPreviewBox();
        ASSERT_GT(box.cx, 0);
        ASSERT_GT(box.cy, 0);
        // The fit: the size of the whole image scaled by the smaller ratio.
        int width = c.width, height = c.height;
        double step = 1.0;
        if (c.width > box.cx || c.height > box.cy) {
            const double rw = (double)box.cx / c.width, rh = (double)box.cy / c.height;
            const double ratio = rw >= rh ? rh : rw;
            width = rw >= rh ? (int)(ratio * c.width) : box.cx;
            height = rw >= rh ? box.cy : (int)(ratio * c.height);
            step = 1.0 / ratio;
            EXPECT_TRUE(width == box.cx || height == box.cy);
            EXPECT_LE(width, box.cx);
            EXPECT_LE(height, box.cy);
        }
        const WnRect r = previewRect(w);
        EXPECT_EQ(r.right - r.left, width);
        EXPECT_EQ(r.bottom - r.top, height);
        // Centred in the box.
        const WnPoint origin = e->GetPreviewOrigin();
        EXPECT_EQ(r.left, origin.x + (box.cx - width) / 2);
        EXPECT_EQ(r.top, origin.y + (box.cy - height) / 2);
        EXPECT_TRUE(control(w, 50010)->IsWindowVisible());

        const std::vector<uint32_t> pixels = shown(w, width, height);
        ASSERT_EQ(pixels.size(), (size_t)width * height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int sx = (int)(x * step), sy = (int)(y * step);
                const unsigned char *p = &source[((size_t)sy * c.width + sx) * 3];
                const uint32_t expected = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
                if (pixels[(size_t)y * width + x] != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " " << std::hex << pixels[(size_t)y * width + x]
                                  << " != " << expected;
            }
        EXPECT_EQ(wrong, 0);
        // A few samples against ImageMagick's pixel report of the file.
        for (int k = 0; k < 4; ++k) {
            const int x = (width - 1) * k / 3, y = (height - 1) * (3 - k) / 3;
            EXPECT_EQ(bgpvPixel(file, (int)(x * step), (int)(y * step)), bgpvText(pixels[(size_t)y * width + x]))
                << x << "," << y;
        }
        close(w);
    }
}

// A file that is no image, or that is gone, leaves the preview as it was.
TEST_F(BgPreview, AFileThatCannotBeReadLeavesThePreview) {
    const std::string picture = path("picture.bmp"), text = path("notes.bmp");
    ASSERT_EQ(run("convert -size 20x10 xc:'rgb(10,200,30)' -type TrueColor 'BMP3:" + picture + "'"), 0);
    RcWidgetBackgroundEditor *w = showFile(picture);
    RcBackGroundEditor *e = editorOf(w);
    ASSERT_NE(e, nullptr);
    const WnRect before = previewRect(w);
    ASSERT_EQ(before.right - before.left, 20);
    ASSERT_EQ(shown(w, 20, 10), std::vector<uint32_t>(200, 0x0AC81Eu));
    { std::ofstream(text) << "not an image\n"; }
    const std::string gone = path("gone.bmp");
    ASSERT_EQ(run("cp '" + picture + "' '" + gone + "'"), 0);
    RtEntity *b = e->GetBackground();
    const RtNat32 name = e->GetArgIndex(RcBackGroundEditor::ARG_FILE_NAME);
    for (const std::string &file : {text, gone}) {
        SCOPED_TRACE(file);
        ASSERT_FALSE(RI_STATUS_FAILED(setArgument(b, name, textValue(file))));
        if (file == gone) std::remove(gone.c_str());
        e->Refresh(0);
        EXPECT_EQ(e->GetValues().fileName, fileNameOf(b, name));
        EXPECT_EQ(e->UpdatePreview(), 0x40000002u);
        const WnRect after = previewRect(w);
        EXPECT_EQ(after.right - after.left, 20);
        EXPECT_EQ(after.bottom - after.top, 10);
        EXPECT_EQ(shown(w, 20, 10), std::vector<uint32_t>(200, 0x0AC81Eu));
    }
}

// The preview's file is opened and closed by the runtime: a replaced
// kernel close callback is not handed it.
TEST_F(BgPreview, ThePreviewClosesItsFileItself) {
    const std::string picture = path("closed.bmp");
    ASSERT_EQ(run("convert -size 30x20 xc:'rgb(40,50,60)' -type TrueColor 'BMP3:" + picture + "'"), 0);
    RcWidgetBackgroundEditor *w = showFile(picture);
    RcBackGroundEditor *e = editorOf(w);
    ASSERT_NE(e, nullptr);
    bgpvPreviousClose = (RtFileCloseFunc)RiCallBackGet(RI_CALLBACK_FILE_CLOSE);
    ASSERT_NE(bgpvPreviousClose, nullptr);
    ASSERT_FALSE(RI_STATUS_FAILED(RiCallBackSet(RI_CALLBACK_FILE_CLOSE, (RtFunc)bgpvCountingClose)));
    bgpvCloses = 0;
    const RtStatus shown = e->UpdatePreview();
    const int closes = bgpvCloses;
    RiCallBackSet(RI_CALLBACK_FILE_CLOSE, (RtFunc)bgpvPreviousClose);
    EXPECT_EQ(shown, 0u);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(this->shown(w, 30, 20), std::vector<uint32_t>(600, 0x28323Cu));
}

}   // namespace

// Fontconfig keeps its caches for the life of the process.
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig\n"; }
