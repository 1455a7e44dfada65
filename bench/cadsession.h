// The CAD-like scene of cadscene.h given to a session of the application
// model, for the benches of framework windows that render it.
#ifndef QUARN_BENCH_CADSESSION_H
#define QUARN_BENCH_CADSESSION_H

#include <cstddef>
#include <vector>

#include "cadscene.h"
#include "quarnfw/rcexsession.h"

namespace quarnbench {

// The scene's geometry as meshes of at most 2,000 triangles, owned by the
// session; the number of triangles through *triangles. False when a mesh
// could not be made or the session refused the geometry.
inline bool setCadSessionGeometry(RcExSession *session, size_t *triangles) {
    CadMesh mesh;
    loadCadMeshOrSynthetic(mesh);
    *triangles = mesh.idx.size() / 3;
    RtGeomReference *list = nullptr;
    bool ok = true;
    forEachCadRun(mesh, 2000, [&](const CadRun &r) {
        const std::vector<double> pts = r.gather(mesh.pos);
        RtPrim *p = createCadRunMesh(r, {{RI_VERT_WORLD, &pts}});
        if (p) list = RiPrimitiveReferenceAppend(list, p);
        else ok = false;
    });
    return ok && list && session->SetGeometry(list, 0x24, 0) == 0;
}

}   // namespace quarnbench

#endif
