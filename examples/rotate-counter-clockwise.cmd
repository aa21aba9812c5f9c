mirror
flip
