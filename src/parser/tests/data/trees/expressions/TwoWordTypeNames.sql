-- Type names of two words and the time-zone suffixes the type reader knows, each one TYPE_SPEC.
SELECT CAST(a AS DOUBLE PRECISION), b::double precision, c::CHARACTER VARYING(20),
  d::TIMESTAMP(3) WITH TIME ZONE, e::TIMESTAMP WITHOUT TIME ZONE AS e2, f::TIME WITH TIMEZONE,
  g::DOUBLE PRECISION::INT
