-- A terminal's recognition event: a small JSON body, one connection per request.
wrk.method = "POST"
wrk.body = '{"deviceKey":"84E0F420C5A1","personId":"1042","time":1700000000000,"type":"face_0","score":91.5}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Connection"] = "close"
