blurbox 2
flip
blurbox 2
flip
