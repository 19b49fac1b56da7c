SELECT *, u.id AS uid FROM quilm.models.upstream u, quilm.models.upstream, quilm.models.nothing
