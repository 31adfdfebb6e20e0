/* Another PKCS#11 module with the same names, loaded RTLD_GLOBAL before the library: its
 * functions answer what no real module would. */
typedef unsigned long CK_RV;
__attribute__((visibility("default"))) CK_RV C_Initialize(void* args) { (void)args; return 0x7777UL; }
__attribute__((visibility("default"))) CK_RV C_GetInfo(void* info) { (void)info; return 0x7777UL; }
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(void** list) { *list = 0; return 0x7777UL; }
