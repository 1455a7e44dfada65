// Evaluation of surface equations and parameter curves through the exact
// geometry of the faces and edges they came from.
#include <BndLib_AddSurface.hxx>
#include <Bnd_Box.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Standard_Failure.hxx>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec.hxx>
#include <gp_Vec2d.hxx>

#include <cmath>

#include "modeller_occt.h"

namespace {

// Answers points, derivatives, normals and boxes for parameter curves and surfaces from the Open
// CASCADE geometry they share. Each evaluator first tests for geometry, then calls Open CASCADE
// inside a try block, so absent geometry and a thrown Standard_Failure both come back as false. A
// reversed curve is the same geometry with a flag and a negated interval, which eval maps back.
SPAvector VectorOf(const gp_Vec& v) { return {v.X(), v.Y(), v.Z()}; }

// The unit normal from the first derivatives; false when they are parallel
// or vanish.
bool NormalFrom(const gp_Vec& du, const gp_Vec& dv, SPAvector& normal) {
  const gp_Vec n = du.Crossed(dv);
  const double length = n.Magnitude();
  // The limit grows with the derivatives, as the cross product does, and the 1.0 keeps it above
  // zero when both vanish. The negated test also refuses NaN.
  if (!(length > 1e-12 * (1.0 + du.SquareMagnitude() + dv.SquareMagnitude()))) {
    return false;
  }
  normal = VectorOf(n / length);
  return true;
}

double Middle(const SPAinterval& range) { return 0.5 * (range.start_pt() + range.end_pt()); }

}  // namespace

bool pcurve::eval(double t, SPApar_pos& point, SPApar_vec* first) const {
  if (geometry_ == nullptr || geometry_->curve.IsNull()) {
    return false;
  }
  const double s = reversed_ ? -t : t;
  try {
    gp_Pnt2d p;
    gp_Vec2d d;
    geometry_->curve->D1(s, p, d);
    point = SPApar_pos(p.X(), p.Y());
    // With s = -t the chain rule changes the derivative's sign: on a reversed curve t = -5
    // evaluates at s = 5 and the direction flips.
    if (first != nullptr) {
      *first = reversed_ ? SPApar_vec(-d.X(), -d.Y()) : SPApar_vec(d.X(), d.Y());
    }
  } catch (const Standard_Failure&) {
    return false;
  }
  return true;
}

pcurve pcurve::reversed() const {
  // The ends are swapped as well as negated so that a rising interval stays rising: [2, 5] becomes
  // [-5, -2], and a second reversal restores it.
  return pcurve(SPAinterval(-range_.end_pt(), -range_.start_pt()), geometry_, !reversed_);
}

bool surface::eval(const SPApar_pos& uv, SPAposition& point, SPAvector* first,
                   SPAvector* second) const {
  if (geometry_ == nullptr || geometry_->surface.IsNull()) {
    return false;
  }
  try {
    gp_Pnt p;
    // D2 yields the first derivatives too, so one call serves both requests.
    if (second != nullptr) {
      gp_Vec du, dv, duu, dvv, duv;
      geometry_->surface->D2(uv.u, uv.v, p, du, dv, duu, dvv, duv);
      second[0] = VectorOf(duu);
      // D2 hands back duu, dvv, duv, while callers get the order uu, uv, vv.
      second[1] = VectorOf(duv);
      second[2] = VectorOf(dvv);
      if (first != nullptr) {
        first[0] = VectorOf(du);
        first[1] = VectorOf(dv);
      }
    } else if (first != nullptr) {
      gp_Vec du, dv;
      geometry_->surface->D1(uv.u, uv.v, p, du, dv);
      first[0] = VectorOf(du);
      first[1] = VectorOf(dv);
    } else {
      geometry_->surface->D0(uv.u, uv.v, p);
    }
    point = SPAposition(p.X(), p.Y(), p.Z());
  } catch (const Standard_Failure&) {
    return false;
  }
  return true;
}

bool surface::eval_normal(const SPApar_pos& uv, SPAvector& normal) const {
  if (geometry_ == nullptr || geometry_->surface.IsNull()) {
    return false;
  }
  try {
    gp_Pnt p;
    gp_Vec du, dv;
    geometry_->surface->D1(uv.u, uv.v, p, du, dv);
    if (NormalFrom(du, dv, normal)) {
      return true;
    }
    // A pole or apex: the normal of points moved a little toward the middle
    // of the face's rectangle, closer each time.
    const double mu = Middle(range_.u_range());
    const double mv = Middle(range_.v_range());
    // With uv.v = 1.5 and mv = 0 the first try lies at v = 1.4985. A point already at the middle
    // in u and v does not move, so the tries repeat and the answer is false.
    for (double f = 1e-3; f > 1e-9; f *= 0.1) {
      geometry_->surface->D1(uv.u + f * (mu - uv.u), uv.v + f * (mv - uv.v), p, du, dv);
      if (NormalFrom(du, dv, normal)) {
        return true;
      }
    }
  } catch (const Standard_Failure&) {
    return false;
  }
  return false;
}

bool surface::bound(const SPApar_box& rectangle, SPAbox& box) const {
  if (geometry_ == nullptr || geometry_->surface.IsNull()) {
    return false;
  }
  try {
    Bnd_Box found;
    const GeomAdaptor_Surface adaptor(geometry_->surface);
    // fmin and fmax put each range in rising order, so one given as 5 to 2 is bounded from 2 to 5.
    BndLib_AddSurface::Add(adaptor, std::fmin(rectangle.u_range().start_pt(), rectangle.u_range().end_pt()),
                           std::fmax(rectangle.u_range().start_pt(), rectangle.u_range().end_pt()),
                           std::fmin(rectangle.v_range().start_pt(), rectangle.v_range().end_pt()),
                           std::fmax(rectangle.v_range().start_pt(), rectangle.v_range().end_pt()), 0.0,
                           found);
    // Get throws on a void box, so that case is answered first.
    if (found.IsVoid()) {
      return false;
    }
    double x0, y0, z0, x1, y1, z1;
    found.Get(x0, y0, z0, x1, y1, z1);
    box = SPAbox(SPAposition(x0, y0, z0), SPAposition(x1, y1, z1));
  } catch (const Standard_Failure&) {
    return false;
  }
  return true;
}
