// Makes the kit files that the session manager looks for at start-up, with
// the library's own writers:
// - "smentycl.rob": the icons of the built-in entity classes, an object
//   stream holding the number of classes and a name and a 16 x 16 image per
//   class;
// - "archives/smlib001.sma": the first part of the library of ready-made
//   entities, a small tree of directories holding a few materials, texture
//   spaces, a light studio, backgrounds, a foreground and render styles;
// - "shaders.rob": the shader table, compiled from its text source
//   "shaders.dat" in the kit folder.
// Usage: quarn_kitgen <kit folder>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <initializer_list>
#include <string>

#include "quarn/ridriver.h"
#include "quarn/riimage.h"
#include "quarn/riiomgr.h"
#include "quarn/riobject.h"
#include "quarn/risesman.h"
#include "quarn/ristart.h"
#include "quarn/risystem.h"
#include "quarn/rimaterial.h"
#include "quarn/rishaddb.h"
#include "risesman/appearance/smmat.h"
#include "risesman/appearance/smrstyle.h"
#include "risesman/appearance/smtexsp.h"
#include "risesman/scene/smback.h"
#include "risesman/scene/smlight.h"
#include "risesman/appearance/smbuiltin.h"
#include "risesman/tree/smdirs.h"
#include "risesman/tree/smentityio.h"
#include "risesman/core/smint.h"
#include "risesman/core/smpredefined.h"
#include "risesman/appearance/smshade.h"
#include "risesman/core/smstart.h"

namespace {

constexpr RtNat32 TYPE_IMAGE = 37;
constexpr int ICON_SIZE = 16;
// The kernel version whose trees are written as object streams.
constexpr RtNat32 OBJECT_STREAM_VERSION = 0x7030300u;

struct ClassIcon {
    const char *className;
    RtNat8 ink[3];
    // One row of 16 characters per pixel row: '#' ink, '.' paper.
    const char *rows[ICON_SIZE];
};

// The built-in classes of this build and their pictures.
const ClassIcon ICONS[] = {
    {"directory", {200, 150, 40}, {"................", "................", ".######.........", "#......#........",
                                   "#.......#######.", "#..............#", "#..............#", "#..............#",
                                   "#..............#", "#..............#", "#..............#", "#..............#",
                                   "#..............#", ".##############.", "................", "................"}},
    {"reference", {40, 90, 200}, {"................", "................", "..........#.....", "..........##....",
                                  "..........#.#...", "..#########..#..", "..#...........#.", "..#............#",
                                  "..#...........#.", "..#..######..#..", "..#..#....#.#...", "..#..#....##....",
                                  "..####....#.....", "................", "................", "................"}},
    {"session", {60, 150, 70}, {"................", ".##############.", ".#............#.", ".##############.",
                                ".#............#.", ".#..####......#.", ".#..#..#......#.", ".#..####......#.",
                                ".#.......####.#.", ".#.......#..#.#.", ".#.......####.#.", ".#............#.",
                                ".##############.", "................", "................", "................"}},
};

const char *const LIBRARY_FOLDERS[] = {"Materials", "Textures", "Lights", "Scenes", "Backgrounds", "Render Styles"};
enum { MATERIALS, TEXTURES, LIGHTS, SCENES, BACKGROUNDS, RENDER_STYLES, FOLDER_COUNT };
static_assert(sizeof LIBRARY_FOLDERS / sizeof LIBRARY_FOLDERS[0] == FOLDER_COUNT, "one name per folder");


// The tool has no one to tell: notices of the tree go nowhere.
RtInt32 noNotices(RtEntity *, RtNat32, RtInt32, RtConstGString, RtData *, va_list) { return RI_REPLY_NONE; }

int fail(const char *what) {
    fprintf(stderr, "quarn_kitgen: %s\n", what);
    return 1;
}

// The shader-table compiler's error lines go to the build log.
RtInt32 compilerNotices(RtEntity *, RtNat32 kind, RtInt32 id, RtConstGString, RtData *, va_list arguments) {
    if (id == 54 && kind >= 3) {
        const char *text = va_arg(arguments, const char *);
        if (text) fprintf(stderr, "quarn_kitgen: %s", text);
    }
    return RI_REPLY_NONE;
}

// Compiles the kit's shader-table source into "shaders.rob" beside it; an
// older compiled table is replaced.
RtStatus compileShaderTable(const std::string &kit) {
    const std::string source = kit + "/shaders.dat";
    remove((kit + "/shaders.rob").c_str());
    RtData notices{};
    notices.type = RI_TYPE_FUNC;
    notices.u.func = (RtFunc)compilerNotices;
    RiControlSet(0x170003u, &notices);
    // The session manager's own shaders are checked like every other.
    RiSesmanBuiltinShadersDefine();
    const RtStatus status = RiShaderTableCompile(RiGStringCurrent()->literal(source.c_str()));
    RtData quiet{};
    quiet.type = RI_TYPE_FUNC;
    quiet.u.func = (RtFunc)noNotices;
    RiControlSet(0x170003u, &quiet);
    return status;
}

RtImage *iconImage(const ClassIcon &icon) {
    RtImage *image = RiImageCreate();
    if (!image) return nullptr;
    image->width = image->height = ICON_SIZE;
    if (RiImageSetBitsPerPixel(image, 24) != RI_OK || RiImageAllocateData(image) != RI_OK) {
        RiImageDestroy(image);
        return nullptr;
    }
    const RtNat8 paper[3] = {255, 255, 255};
    for (int y = 0; y < ICON_SIZE; ++y)
        for (int x = 0; x < ICON_SIZE; ++x)
            memcpy(image->data + y * image->rowSize + x * 3, icon.rows[y][x] == '#' ? icon.ink : paper, 3);
    return image;
}

RtStatus writeIcons(const std::string &path) {
    auto open = (RtObjectOpenFunc)RiCallBackGet(RI_CALLBACK_OBJ_OPEN);
    auto close = (RtObjectCloseFunc)RiCallBackGet(RI_CALLBACK_OBJ_CLOSE);
    auto write = (RtObjectRecordWriteFunc)RiCallBackGet(RI_CALLBACK_OBJ_RECORD_WRITE);
    if (!open || !close || !write) return RI_ERR_BAD_ARG;
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return RI_ERR_BAD_ARG;
    // Icons keep every pixel: the images are packed with the lossless codec.
    RtData codec{}, lossless{};
    RiControlGet(RI_CONTROL_OBJ_IMAGE_CODEC, &codec);
    lossless.type = RI_TYPE_ENUM;
    lossless.u.n32 = RI_IMAGE_CODEC_ZLIB;
    RtStatus status = RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &lossless) | open(file, RI_OBJECT_OPEN_WRITE);
    if (!RI_STATUS_FAILED(status)) {
        RtObjectRecord count{};
        count.type = RI_DOT_NAT32;
        const RtNat32 n = sizeof ICONS / sizeof ICONS[0];
        memcpy(count.value.bytes, &n, sizeof n);
        status |= write(file, &count);
        for (const ClassIcon &icon : ICONS) {
            RtObjectRecord name{};
            name.type = RI_DOT_STRING;
            name.value.ptr = (void *)icon.className;
            status |= write(file, &name);
            RtImage *image = iconImage(icon);
            if (!image) {
                status |= RI_ERR_NO_MEMORY;
                break;
            }
            RtObjectRecord picture{};
            picture.type = TYPE_IMAGE;
            picture.value.ptr = image;
            picture.byReference = 1;
            status |= write(file, &picture);
            RiImageDestroy(image);
        }
        status |= close(file);
    }
    RiControlSet(RI_CONTROL_OBJ_IMAGE_CODEC, &codec);
    if (fclose(file) != 0) status |= RI_ERR_BAD_ARG;
    return status;
}

const void *text(const char *s) { return RiGStringCurrent()->literal(s); }

// Sets an argument of a ready-made shader in the type the shader declares
// it with; a name the shader does not have is left alone.
void setValues(RtShader *shader, const char *name, std::initializer_list<double> values) {
    RtData d{};
    if (!shader || RiShaderGetArg(shader, name, &d) != RI_OK) return;
    const RtType type = d.type;
    d = RtData{};
    d.type = type;
    int i = 0;
    for (double v : values)
        if (i < 6) d.u.dv[i++] = v;
    if (type == RI_TYPE_SINGLE) d.u.f32 = (RtSingle)*values.begin();
    RiShaderSetArg(shader, name, &d);
}

RtStatus place(RtEntity *entity, RtEntity *folder) {
    if (!entity) return RI_ERR_NO_MEMORY;
    const RtStatus status = RiEntitySetEntityBody(entity, folder, nullptr, 0);
    if (RI_STATUS_FAILED(status)) RiEntityDestroy(entity);
    return status;
}

struct ReadyMaterial {
    const char *name;
    double colour[3];
    const char *reflectance;
};

const ReadyMaterial MATERIALS_MADE[] = {
    {"White plastic", {1, 1, 1}, "plastic"},
    {"Red matte", {0.8, 0.1, 0.1}, "matte"},
    {"Blue plastic", {0.15, 0.25, 0.8}, "plastic"},
};

RtEntity *material(const ReadyMaterial &m) {
    RtMaterial *kernel = RiMaterialCreate();
    if (!kernel) return nullptr;
    RtShader *colour = RiShaderCreate(RI_SHADER_CLASS_COLOUR, "plain");
    RtShader *reflectance = RiShaderCreate(RI_SHADER_CLASS_REFLECTANCE, m.reflectance);
    if (colour) setValues(colour, "colour", {m.colour[0], m.colour[1], m.colour[2]});
    const bool complete = colour && reflectance && RiMaterialSetShader(kernel, colour) == RI_OK &&
                          RiMaterialSetShader(kernel, reflectance) == RI_OK;
    if (colour) RiShaderDestroy(colour);
    if (reflectance) RiShaderDestroy(reflectance);
    if (!complete) {
        RiMaterialDestroy(kernel);
        return nullptr;
    }
    RtEntity *e = RiMaterialEntityCreate(text(m.name), kernel);
    if (!e) RiMaterialDestroy(kernel);
    return e;
}

// An entity of one shader; the shader goes with the entity, or is
// destroyed when none is made.
RtEntity *shaderEntity(RtEntity *(*create)(const void *, RtShader *), const char *name, RtShader *shader) {
    if (!shader) return nullptr;
    RtEntity *e = create(text(name), shader);
    if (!e) RiShaderDestroy(shader);
    return e;
}

RtEntity *lightStudio(void) {
    RtEntity *studio = RiLightStudioEntityCreate(text("Daylight"));
    if (!studio) return nullptr;
    RtShader *sky = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "ambient");
    if (sky) setValues(sky, "intensity", {0.25});
    RtShader *sun = RiShaderCreate(RI_SHADER_CLASS_LIGHT, "distant");
    if (sun) {
        setValues(sun, "intensity", {0.85});
        setValues(sun, "location", {3, -2, 5});
        setValues(sun, "to", {0, 0, 0});
    }
    RtStatus status = place(shaderEntity(RiLightEntityCreate, "Sky", sky), studio);
    status |= place(shaderEntity(RiLightEntityCreate, "Sun", sun), studio);
    if (RI_STATUS_FAILED(status)) {
        RiEntityDestroy(studio);
        return nullptr;
    }
    return studio;
}

// Ready-made entities of one shader with its default arguments.
struct ReadyShader {
    RtEntity *(*create)(const void *, RtShader *);
    const char *name;
    RtShaderClass shaderClass;
    const char *prototype;
    int folder;
};

const ReadyShader SHADERS_MADE[] = {
    {RiTextureSpaceEntityCreate, "Cylindrical", RI_SHADER_CLASS_TEXTURE_SPACE, "cylindrical", TEXTURES},
    {RiTextureSpaceEntityCreate, "Spherical", RI_SHADER_CLASS_TEXTURE_SPACE, "spherical", TEXTURES},
    {RiForegroundEntityCreate, "Fog", RI_SHADER_CLASS_FOREGROUND, "fog", BACKGROUNDS},
    {RiRenderStyleEntityCreate, "Photorealistic", RI_SHADER_CLASS_INTERFACE, "photorealistic", RENDER_STYLES},
    {RiRenderStyleEntityCreate, "Simple shaded", RI_SHADER_CLASS_INTERFACE, "simple shaded", RENDER_STYLES},
};

// The ready-made entities, each in its folder.
RtStatus addReadyMade(RtEntity *folders[FOLDER_COUNT]) {
    RtStatus status = RI_OK;
    for (const ReadyMaterial &m : MATERIALS_MADE) status |= place(material(m), folders[MATERIALS]);
    status |= place(lightStudio(), folders[LIGHTS]);

    RtShader *white = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "plain");
    if (white) setValues(white, "colour", {1, 1, 1});
    status |= place(shaderEntity(RiBackgroundEntityCreate, "White", white), folders[BACKGROUNDS]);
    RtShader *sky = RiShaderCreate(RI_SHADER_CLASS_BACKGROUND, "graduated");
    if (sky) {
        setValues(sky, "top colour", {0.35, 0.55, 0.9});
        setValues(sky, "bottom colour", {0.9, 0.92, 1});
    }
    status |= place(shaderEntity(RiBackgroundEntityCreate, "Sky", sky), folders[BACKGROUNDS]);

    for (const ReadyShader &k : SHADERS_MADE)
        status |= place(shaderEntity(k.create, k.name, RiShaderCreate(k.shaderClass, k.prototype)), folders[k.folder]);
    return status;
}

RtStatus writeTree(RtEntity *root, const std::string &path) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return RI_ERR_BAD_ARG;
    RtStatus status = RiEntityWriteBody(root, file, nullptr, 0);
    if (fclose(file) != 0) status |= RI_ERR_BAD_ARG;
    return status;
}

RtStatus writeLibraryPart(const std::string &path) {
    RtEntity *root = RiDirectoryEntityCreate(text("Library"), RI_ENTITY_MASK_ENTITIES);
    if (!root) return RI_ERR_NO_MEMORY;
    RtStatus status = RI_OK;
    RtEntity *folders[FOLDER_COUNT] = {};
    for (int i = 0; i < FOLDER_COUNT; ++i) {
        RtEntity *folder = RiDirectoryEntityCreate(text(LIBRARY_FOLDERS[i]), RI_ENTITY_MASK_ENTITIES);
        if (!folder) {
            status |= RI_ERR_NO_MEMORY;
            break;
        }
        status |= RiEntitySetEntityBody(folder, root, nullptr, 0);
        folders[i] = folder;
    }
    if (!RI_STATUS_FAILED(status)) status |= addReadyMade(folders);
    if (!RI_STATUS_FAILED(status)) {
        // The library belongs to the "Manager" of the "Sunmill Staff".
        RiEntityIOSetWriteFlags(0x1u);
        status |= writeTree(root, path);
        if (RI_STATUS_FAILED(status)) {
            // Without the archive form the tree goes into an object stream,
            // the form written for older kernels, which readers take as well.
            RtData version{}, older{};
            RiControlGet(RI_CONTROL_IOM_VERSION, &version);
            older.type = RI_TYPE_ENUM;
            older.u.n32 = OBJECT_STREAM_VERSION;
            RiControlSet(RI_CONTROL_IOM_VERSION, &older);
            status = writeTree(root, path);
            RiControlSet(RI_CONTROL_IOM_VERSION, &version);
        }
        RiEntityIOSetWriteFlags(0);
    }
    RiEntityDestroy(root);
    return status;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return fail("usage: quarn_kitgen <kit folder>");
    const std::string kit = argv[1];
    const std::string archives = kit + "/archives";
    mkdir(archives.c_str(), 0777);
    if (RiSystemInitialise() != RI_OK) return fail("the kernel does not initialise");
    // Every module of the kernel runs, so the shader table is checked
    // against the same shader prototypes as in the host.
    RiInstallModule(RiEntryDriver);
    if (RI_STATUS_FAILED(RiKernelInstallModules()) || !smState) {
        RiSystemTerminate();
        return fail("the session manager does not start");
    }
    RtData quiet{};
    quiet.type = RI_TYPE_FUNC;
    quiet.u.func = (RtFunc)noNotices;
    RiControlSet(0x170003u, &quiet);
    int result = 0;
    if (RI_STATUS_FAILED(writeIcons(kit + "/" RI_CLASS_ICON_FILE))) result = fail("the class icons were not written");
    // The table first: the library's shaders are described by their entries.
    if (RI_STATUS_FAILED(compileShaderTable(kit))) result = fail("the shader table was not compiled");
    char part[64];
    snprintf(part, sizeof part, RI_PREDEFINED_PART_FORMAT, smPreDefinedParts[0], 1);
    if (RI_STATUS_FAILED(writeLibraryPart(archives + "/" + part))) result = fail("the library part was not written");
    RiSystemTerminate();
    return result;
}
